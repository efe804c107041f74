# -*- coding: utf-8 -*-
# Running setup-cli from a module and reading what it did: its transcript, its plan, the
# medium it installs from, and the record of the last update installed into an installation.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import hashlib
import json
import os
import stat
import tempfile

# Where quenda.palix.update keeps its records and its backups unless told otherwise (their
# documentation is in the doc fragment quenda.palix.setup_cli and in update.py).
STATE_DIR = '/var/lib/palix-update'
BACKUP_ROOT = '/var/backups/palix-update'

EXIT_MEANINGS = {
    0: 'installed',
    1: 'the target was refused',
    2: 'the run ended cancelled',
    3: 'a failure stopped the run',
    4: 'not installed',
    5: 'partly installed',
    64: 'bad usage',
}

# The statuses of setup-cli --verify that judge the installation.
VERIFY_INSTALLED = 0
VERIFY_NOT_INSTALLED = 4
VERIFY_PARTLY_INSTALLED = 5

# Plan actions that change the installation or start a program; `skip`, `stop` and `medium`
# change nothing.
CHANGING_ACTIONS = frozenset(
    ['mkdir', 'create', 'replace', 'delete', 'rename', 'copy', 'write', 'append', 'start'])

RECORD_SUFFIX = '.json'


# Added to an exit status when setup-cli could not write its transcript whole: the run went on,
# but the events after the failed write are missing.
TRANSCRIPT_INCOMPLETE = 16


def split_status(rc):
    """(the run's own exit status, whether the transcript is complete)."""
    if TRANSCRIPT_INCOMPLETE <= rc < TRANSCRIPT_INCOMPLETE + 6:
        return rc - TRANSCRIPT_INCOMPLETE, False
    return rc, True


def exit_meaning(rc):
    rc, complete = split_status(rc)
    if rc in EXIT_MEANINGS:
        meaning = EXIT_MEANINGS[rc]
    elif rc > 128:
        meaning = 'ended by signal %d' % (rc - 128)
    else:
        meaning = 'unknown exit status'
    return meaning if complete else meaning + ', the transcript is incomplete'


def setup_cli_path(module, medium):
    """The setup-cli to run: the parameter setup_cli, else the one on the medium."""
    path = module.params.get('setup_cli') or os.path.join(medium, 'setup-cli')
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        module.fail_json(msg='setup-cli not found or not executable: %s' % path)
    return path


def find_file(folder, name):
    """The regular file `name` in `folder`, its exact name first, else one that matches without
    regard to case (media are made on Windows), or None."""
    exact = os.path.join(folder, name)
    if os.path.isfile(exact):
        return exact
    try:
        entries = sorted(os.listdir(folder))
    except OSError:
        return None
    for entry in entries:
        path = os.path.join(folder, entry)
        if entry.lower() == name.lower() and os.path.isfile(path):
            return path
    return None


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as stream:
        for chunk in iter(lambda: stream.read(1 << 20), b''):
            digest.update(chunk)
    return digest.hexdigest()


def medium_identity(module, medium):
    """What names an update: the SHA-256 of Patch.Ini and of Update.tab, and one over both."""
    if not os.path.isdir(medium):
        module.fail_json(msg='the medium %s is not a directory' % medium)
    found = {}
    for name in ('Patch.Ini', 'Update.tab'):
        path = find_file(medium, name)
        if path is None:
            module.fail_json(msg='the medium %s holds no %s' % (medium, name))
        found[name] = sha256_of(path)
    both = hashlib.sha256(
        ('Patch.Ini %s\nUpdate.tab %s\n' % (found['Patch.Ini'], found['Update.tab'])).encode())
    return {
        'patch_ini_sha256': found['Patch.Ini'],
        'update_tab_sha256': found['Update.tab'],
        'digest': both.hexdigest(),
    }


def installation_key(target):
    """A file name for the installation, the same for every spelling of its path."""
    real = os.path.realpath(target)
    return '%s-%s' % (os.path.basename(real.rstrip('/')) or 'root',
                      hashlib.sha256(real.encode('utf-8', 'surrogateescape')).hexdigest()[:12])


def record_path(state_dir, target):
    return os.path.join(state_dir, installation_key(target) + RECORD_SUFFIX)


def untrusted_folder(path):
    """Why the records in the folder `path` cannot be believed, or None: it belongs to another
    account than this one or root, or every account may write it (a sticky folder such as /tmp
    too), so that anyone could plant a record saying an update is installed already. A folder
    that does not exist yet is made by write_record, for this account only."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    except OSError as error:
        return '%s cannot be examined: %s' % (path, error.strerror)
    if st.st_uid not in (0, os.geteuid()):
        return '%s belongs to another account (uid %d)' % (path, st.st_uid)
    if st.st_mode & stat.S_IWOTH:
        return '%s may be written by every account' % path
    return None


def read_record(state_dir, target):
    """The record of the last update installed into `target`, or None. Only a regular file
    counts; a FIFO or a link there is never waited for or followed."""
    try:
        fd = os.open(record_path(state_dir, target),
                     os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            os.close(fd)
            return None
        with os.fdopen(fd, 'r') as stream:
            record = json.load(stream)
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def write_record(state_dir, target, record):
    """Replaces the record atomically: a reader sees the old one or the new one, whole."""
    os.makedirs(state_dir, mode=0o755, exist_ok=True)
    path = record_path(state_dir, target)
    fd, temporary = tempfile.mkstemp(prefix='.record-', dir=state_dir)
    try:
        with os.fdopen(fd, 'w') as stream:
            json.dump(record, stream, indent=1, sort_keys=True)
            stream.write('\n')
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, 0o644)
        os.rename(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    folder = os.open(state_dir, os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def remove_record(state_dir, target):
    try:
        os.unlink(record_path(state_dir, target))
    except FileNotFoundError:
        pass


def run_setup_cli(module, args, answers=None, cwd=None):
    """Runs setup-cli with a transcript, by the module's run_command. Questions are answered by
    the lines of `answers`, then by the end of input (which aborts). Returns (rc, stdout,
    stderr, events)."""
    fd, transcript = tempfile.mkstemp(prefix='setup-cli-', suffix='.jsonl')
    os.close(fd)
    try:
        stdin = ''.join('%s\n' % answer for answer in (answers or []))
        # Without answers the program's input is the module's own, which is at its end.
        rc, out, err = module.run_command(
            args[:1] + ['--transcript', transcript] + args[1:], data=stdin or None,
            binary_data=True, cwd=cwd, errors='surrogate_then_replace')
        events = read_transcript(transcript)
    finally:
        os.unlink(transcript)
    return rc, out, err, events


def read_transcript(path):
    events = []
    with open(path, 'rb') as stream:
        for line in stream:
            try:
                event = json.loads(line.decode('utf-8', 'replace'))
            except ValueError:
                continue  # a line cut short by a signal
            if isinstance(event, dict):
                events.append(event)
    return events


def of_kind(events, name):
    return [event for event in events if event.get('event') == name]


def message_boxes(events):
    return [{'kind': e.get('kind'), 'text': e.get('text'), 'answer': e.get('answer')}
            for e in of_kind(events, 'message')]


COPY_TEXT = 'Kopiere Datei '
COPYING_ACTIONS = ('create', 'replace')


def same_name(a, b):
    """Whether two paths name the same file of a medium made on Windows: names compare without
    regard to case, and a backslash delimits as a slash does."""
    return a.replace('\\', '/').lower() == b.replace('\\', '/').lower()


def installed_files(events, items):
    """The files whose copy the run began, in order, each with the target the plan gave it
    (None when the plan has none). A run that failed may not have finished the last one: a
    failed copy leaves the old target as it was."""
    planned = [item for item in items if item.get('action') in COPYING_ACTIONS]
    files = []
    for event in of_kind(events, 'file'):
        text = event.get('text') or ''
        if not text.startswith(COPY_TEXT):
            continue
        source = text[len(COPY_TEXT):]
        if files and files[-1]['source'] == source:
            continue  # the same copy named again
        target = None
        for index, item in enumerate(planned):
            if same_name(item.get('source') or '', source):
                target = planned.pop(index).get('target')
                break
        files.append({'source': source, 'target': target})
    return files


def programs_started(events):
    return [{'program': e.get('program'), 'args': e.get('args'), 'cwd': e.get('cwd'),
             'started': e.get('started')} for e in of_kind(events, 'start')]


def installer_message(rc, events, stderr):
    """What the installer itself said about how the run ended: its last error box, else its
    last question or warning, else its last line on standard error."""
    boxes = message_boxes(events)
    for kinds in (('error',), ('confirmation', 'warning')):
        chosen = [box for box in boxes if box['kind'] in kinds]
        if chosen:
            return (chosen[-1]['text'] or '').replace('\r', '\n')
    lines = [line for line in stderr.splitlines() if line.strip()]
    return lines[-1] if lines else ''


def failure_message(rc, events, stderr):
    return 'setup-cli exit status %d (%s): %s' % (rc, exit_meaning(rc),
                                                  installer_message(rc, events, stderr))


def put_backs(events):
    """The put-backs the run reported: its restore events, without the event's name."""
    return [dict((k, v) for k, v in e.items() if k != 'event') for e in of_kind(events, 'restore')]


def verified_targets(events):
    """The targets setup-cli --verify judged: line, action, source, target and state."""
    return [{'line': e.get('line'), 'action': e.get('action'), 'source': e.get('source'),
             'target': e.get('target'), 'state': e.get('state')}
            for e in of_kind(events, 'verify')]


def verify_summary(targets):
    """How many targets hold the update, and the others by name and state."""
    others = ['%s %s' % (t['target'] or t['source'], t['state'])
              for t in targets if t['state'] != 'installed']
    text = '%d of %d files hold the update' % (len(targets) - len(others), len(targets))
    return text + (': ' + ', '.join(others) if others else '')


def plan_items(events):
    items = []
    for event in of_kind(events, 'plan'):
        item = dict(event)
        item.pop('event', None)
        items.append(item)
    return items


def plan_line(item):
    """One item of a plan as setup-cli prints it, for the diff."""
    number = item.get('line') or '-'
    action = item.get('action', '')
    source = item.get('source') or ''
    target = item.get('target') or ''
    if action == 'write':
        old = item.get('old')
        text = '%s [%s] %s: %s -> "%s"' % (target, item.get('section'), item.get('key'),
                                           '(fehlt)' if old is None else '"%s"' % old,
                                           item.get('new'))
    elif action == 'append':
        text = '%s: "%s"' % (target, item.get('text'))
    elif action == 'start':
        text = ' '.join([target or source] + list(item.get('args') or []))
        if item.get('cwd'):
            text += '  (in %s)' % item['cwd']
    elif source and target:
        text = '%s -> %s' % (source, target)
    else:
        text = source or target
    if item.get('reason') and action not in ('write', 'append', 'start'):
        text += '  (%s)' % item['reason']
    return '%5s  %-8s %s' % (number, action, text)


def plan_diff(target, items):
    return {'prepared': 'Plan des Updates für %s:\n%s\n' % (
        target, '\n'.join(plan_line(item) for item in items))}


def plan_changes(items):
    return any(item.get('action') in CHANGING_ACTIONS for item in items)


def plan_stop(items):
    stops = [item for item in items if item.get('action') == 'stop']
    return stops[0] if stops else None


def ini_value(path, section, key):
    """The value of `key` in `section` of the INI file `path` (Windows-1252, names compared
    without regard to case), or None."""
    try:
        with open(path, 'rb') as stream:
            text = stream.read().decode('cp1252', 'replace')
    except OSError:
        return None
    current = None
    for raw in text.replace('\x1a', '').splitlines():
        line = raw.strip()
        if line.startswith('[') and ']' in line:
            current = line[1:line.index(']')].strip().lower()
        elif current == section.lower() and '=' in line:
            name, value = line.split('=', 1)
            if name.strip().lower() == key.lower():
                return value
    return None


def server_ini_writes(items):
    """The planned key writes that the installation's files now hold."""
    done = []
    for item in items:
        if item.get('action') != 'write':
            continue
        if ini_value(item.get('target'), item.get('section'), item.get('key')) == item.get('new'):
            done.append({'file': item.get('target'), 'section': item.get('section'),
                         'key': item.get('key'), 'old': item.get('old'), 'new': item.get('new')})
    return done
