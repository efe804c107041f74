#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: update
short_description: Install an update into an installation with setup-cli
description:
  - Runs C(setup-cli) from an update medium on the host against one installation, unattended,
    with a transcript, and by default with a backup that M(quenda.palix.restore) can undo.
  - In check mode it runs C(setup-cli --plan), which changes nothing, and reports C(changed)
    when the plan would change the installation. With C(--diff) the plan's items are the diff.
  - Before anything else it runs C(setup-cli --verify), which compares the installation with
    the medium file by file and reads the history. When the installation holds the update
    (installed by this module, by hand with C(setup-cli), or from the desktop program), the
    module reports C(ok) and runs nothing, also in check mode, unless C(force=true).
  - After a successful update the module also records on the host which medium (the SHA-256
    of its C(Patch.Ini) and C(Update.tab)) was installed into the installation, with its
    backup, for M(quenda.palix.restore).
  - The folders C(state_dir) and C(backup_root) must be writable for the account the module
    runs as; an account without root gives folders of its own (the module fails with a message
    before it changes anything otherwise).
  - A run that does not end with exit status 0 fails with the installer's own message
    (1 the target was refused, 2 the run ended cancelled, 3 a failure stopped the run). The
    record is then left as it was, and the result still names the backup, so a rescue can
    restore the installation. With C(all_or_nothing) the installer has put it back already;
    C(put_back) says how.
  - An update of the installation that an earlier run left unfinished is put back by the run
    before it installs; C(put_back) reports that too.
version_added: "1.0.0"
author: Quenda update team
extends_documentation_fragment:
  - quenda.palix.setup_cli
options:
  medium:
    description:
      - The update medium on the host, as C(scripts/make-medium.sh) lays it out
        (C(Patch.Ini), C(Update.tab), the files of the update, C(setup-cli)).
    type: path
    required: true
  setup_cli:
    description: The setup-cli program to run. By default the one on the medium.
    type: path
  answers:
    description:
      - Answers to the installer's questions, one per question in order; a line starting
        with C(j), C(J), C(y) or C(Y) is Yes, any other No.
      - Every question the installer asks is whether to abort, so the default, no answers,
        aborts at the first question.
    type: list
    elements: str
    default: []
  backup:
    description:
      - Record with C(setup-cli --backup), before each change, what undoes it.
    type: bool
    default: true
  backup_root:
    description:
      - The folder below which each update gets a backup folder of its own,
        C(BACKUP_ROOT/INSTALLATION-ID/TIME-MEDIUM). It must lie outside the installation.
    type: path
    default: /var/backups/palix-update
  backup_dir:
    description:
      - The backup folder for this update instead of one named below C(backup_root). It must
        not exist or be empty.
    type: path
  force:
    description: Run the update even when the installation holds it already.
    type: bool
    default: false
  all_or_nothing:
    description:
      - Run with C(setup-cli --all-or-nothing), whatever the medium says, so that an update
        that does not finish (cancelled, refused, failed, stopped by a signal) puts the
        installation back before it ends, and one cut short by a kill or a power cut is put
        back by the next run. C(false) leaves it to the medium (C(AllesOderNichts=Ja)).
    type: bool
    default: true
notes:
  - A disk set (several media) is not supported; give the update as one medium folder.
  - What the follow-up programs started by the update do is theirs and not in the backup.
seealso:
  - module: quenda.palix.restore
  - module: quenda.palix.check
'''

EXAMPLES = r'''
- name: Show what the update would do
  quenda.palix.update:
    target: /srv/palix
    medium: /var/tmp/palix-5.2
  check_mode: true
  diff: true

- name: Install the update, keeping going past questions about single files
  quenda.palix.update:
    target: /srv/palix
    medium: /var/tmp/palix-5.2
    answers: [n, n]
  register: update

- name: Install again although this medium is recorded as installed, without a backup
  quenda.palix.update:
    target: /srv/palix
    medium: /var/tmp/palix-5.2
    force: true
    backup: false
'''

RETURN = r'''
rc:
  description:
    - The exit status of setup-cli (0 installed, 1 refused, 2 cancelled, 3 failed, 16 added
      when its transcript is incomplete); absent when nothing ran.
  returned: when setup-cli ran
  type: int
  sample: 0
msg:
  description: What happened; on failure the exit status and the installer's own message.
  returned: always
  type: str
  sample: "setup-cli exit status 3 (a failure stopped the run): /srv/palix/LOG/Historie: Permission denied"
messages:
  description: Every message box of the run with its kind, text and answer.
  returned: when setup-cli ran
  type: list
  elements: dict
  sample: [{"kind": "information", "text": "Quenda-Update Installation beendet!", "answer": "OK"}]
files:
  description:
    - The files whose copy the run began, in order, each with its C(source) on the medium and
      the C(target) the plan gave it.
    - On a failed run the last one may not be installed; a failed copy leaves the old file.
  returned: when the update ran
  type: list
  elements: dict
  sample: [{"source": "/var/tmp/palix-5.2/MASKE.DAT", "target": "/srv/palix/FORMS/MASKE.DAT"}]
server_ini_writes:
  description: The keys of Server.ini the update wrote (file, section, key, old and new value).
  returned: when the update ran
  type: list
  elements: dict
programs_started:
  description: The follow-up programs started, with arguments, working folder and whether
    they started.
  returned: when the update ran
  type: list
  elements: dict
backup_dir:
  description: The backup of this update, for M(quenda.palix.restore).
  returned: when the update ran with a backup
  type: str
  sample: /var/backups/palix-update/palix-3f2a9c0d1e4b/20261216T121500Z-9b1c2d3e4f50
plan:
  description: The plan's items (line, action, source, target, reason and what else an item
    needs), as C(setup-cli --plan) gave them.
  returned: when a plan was made
  type: list
  elements: dict
transcript_complete:
  description:
    - False when setup-cli could not write its transcript whole (exit status 16 + the run's
      own); the run went on, but the messages, files and programs after the failed write are
      missing. The update counts as installed when the run's own status is 0.
  returned: when the update ran
  type: bool
verified:
  description:
    - What C(setup-cli --verify) found before the update, one entry per target (line, action,
      source, target, state C(installed), C(missing), C(different), C(present) or
      C(not-reached)).
  returned: when setup-cli ran
  type: list
  elements: dict
put_back:
  description:
    - Each put-back of the run, as the installer reported it in its C(restore) event (outcome
      C(restored), C(conflict), C(failed) or C(unusable), the files put back and removed, the
      conflicts, the folders left, and the error).
    - A run puts back an update that an earlier run left unfinished, and with
      C(all_or_nothing) this update when it did not finish.
  returned: when the update ran
  type: list
  elements: dict
  sample: [{"outcome": "restored", "files_put_back": 2, "removed": 6, "conflicts": [], "folders_left": [], "message": null}]
medium_digest:
  description: The SHA-256 that names the medium (over its Patch.Ini and Update.tab).
  returned: always
  type: str
record:
  description: The file in which the module records the update installed into the installation.
  returned: always
  type: str
'''

import datetime
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quenda.palix.plugins.module_utils import setup_cli as cli


def new_backup_dir(params, target, digest):
    if params['backup_dir']:
        return params['backup_dir']
    stamp = datetime.datetime.utcnow().strftime('%Y%m%dT%H%M%SZ')
    base = os.path.join(params['backup_root'], cli.installation_key(target),
                        '%s-%s' % (stamp, digest[:12]))
    path, n = base, 1
    while os.path.lexists(path):
        n += 1
        path = '%s-%d' % (base, n)
    return path


def check_writable_folder(module, path, option):
    """Fails the module, in words, unless this account can write the folder `path`, or make it
    where it is missing. Nothing is made here: a run that stops before its update leaves no
    folder behind."""
    existing = path
    while not os.path.isdir(existing):
        parent = os.path.dirname(existing.rstrip('/')) or '/'
        if os.path.lexists(existing) or parent == existing:
            module.fail_json(msg='%s: %s is no folder; give %s a folder that this account may '
                             'write' % (option, existing, option))
        existing = parent
    if not os.access(existing, os.W_OK | os.X_OK):
        module.fail_json(msg='%s: %s is not writable for this account (%s); give %s a folder '
                         'that it may write' % (option, path, existing, option))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            target=dict(type='path', required=True),
            medium=dict(type='path', required=True),
            setup_cli=dict(type='path'),
            answers=dict(type='list', elements='str', default=[]),
            backup=dict(type='bool', default=True),
            backup_root=dict(type='path', default=cli.BACKUP_ROOT),
            backup_dir=dict(type='path'),
            state_dir=dict(type='path', default=cli.STATE_DIR),
            force=dict(type='bool', default=False),
            all_or_nothing=dict(type='bool', default=True),
        ),
        supports_check_mode=True,
    )
    params = module.params
    target, medium = params['target'], params['medium']
    identity = cli.medium_identity(module, medium)
    program = cli.setup_cli_path(module, medium)
    record_file = cli.record_path(params['state_dir'], target)
    result = dict(changed=False, medium_digest=identity['digest'], record=record_file)
    # The follow-up programs are started in the installation; setup-cli itself refuses a
    # target that is no installation, in its own words.
    cwd = target if os.path.isdir(target) else '/'

    untrusted = cli.untrusted_folder(params['state_dir'])
    if untrusted:
        module.fail_json(msg='state_dir: %s; give state_dir a folder that only this account (or '
                         'root) may write' % untrusted, **result)
    record = cli.read_record(params['state_dir'], target)
    # Whether the installation holds the update is read from the installation itself: an
    # update installed by hand counts as much as one this module installed, and one restored
    # since does not count, whatever the record says.
    verify_rc, _, verify_err, verify_events = cli.run_setup_cli(
        module, [program, '--medium', medium, '--verify', '--', target], cwd=cwd)
    verify_status = cli.split_status(verify_rc)[0]
    result['verified'] = cli.verified_targets(verify_events)
    if verify_status == cli.VERIFY_INSTALLED and not params['force']:
        if record and record.get('digest') == identity['digest']:
            how = 'installed %s' % record.get('installed_at')
        else:
            how = 'installed without this module'
        result['msg'] = 'the update from this medium is installed already (%s; %s)' % (
            how, cli.verify_summary(result['verified']))
        module.exit_json(**result)
    if verify_status not in (cli.VERIFY_INSTALLED, cli.VERIFY_NOT_INSTALLED,
                             cli.VERIFY_PARTLY_INSTALLED, 1):
        # 1, a refused target, is left to the plan, which says why in the installer's words.
        module.fail_json(msg='setup-cli --verify: ' + cli.failure_message(
            verify_rc, verify_events, verify_err), **result)

    # The plan: in check mode the whole answer; in a real run what the run will do, from which
    # the Server.ini writes are confirmed afterwards.
    plan_rc, _, plan_err, plan_events = cli.run_setup_cli(
        module, [program, '--medium', medium, '--plan', '--', target], params['answers'], cwd=cwd)
    items = cli.plan_items(plan_events)
    result['plan'] = items
    if module._diff and items:
        result['diff'] = cli.plan_diff(target, items)
    if module.check_mode:
        result['rc'] = plan_rc
        result['messages'] = cli.message_boxes(plan_events)
        if plan_rc != 0:  # also a plan whose transcript is incomplete: it cannot be judged
            module.fail_json(msg=cli.failure_message(plan_rc, plan_events, plan_err), **result)
        stop = cli.plan_stop(items)
        if stop is not None:
            module.fail_json(msg='the update would stop at line %s: %s %s' % (
                stop.get('line'), stop.get('source') or stop.get('target'),
                stop.get('reason')), **result)
        result['changed'] = cli.plan_changes(items)
        result['msg'] = 'the update would change the installation' if result['changed'] else \
            'the update would change nothing'
        module.exit_json(**result)

    if cli.split_status(plan_rc)[0] == 1:
        # The plan makes the run's target checks: a refused target is refused before anything
        # runs, so no backup folder is made and a refusal that first changes something (a
        # database-only update) changes nothing.
        result.update(rc=plan_rc, messages=cli.message_boxes(plan_events))
        module.fail_json(msg=cli.failure_message(plan_rc, plan_events, plan_err), **result)

    check_writable_folder(module, params['state_dir'], 'state_dir')
    args = [program, '--medium', medium]
    if params['all_or_nothing']:
        args.append('--all-or-nothing')
    if params['backup']:
        backup_dir = new_backup_dir(params, target, identity['digest'])
        if os.path.isdir(backup_dir) and os.listdir(backup_dir):
            # Another update's backup: naming it in the result would let a rescue restore it.
            module.fail_json(msg='the backup folder %s is not empty' % backup_dir, **result)
        check_writable_folder(module, backup_dir, 'backup_root')
        try:
            os.makedirs(os.path.dirname(backup_dir.rstrip('/')), mode=0o700, exist_ok=True)
        except OSError as error:
            module.fail_json(msg='backup_root: %s cannot be made: %s' % (
                os.path.dirname(backup_dir.rstrip('/')), error.strerror), **result)
        args += ['--backup', backup_dir]
        result['backup_dir'] = backup_dir
    rc, _, err, events = cli.run_setup_cli(module, args + ['--', target], params['answers'], cwd=cwd)
    result.update(
        changed=True,
        rc=rc,
        messages=cli.message_boxes(events),
        files=cli.installed_files(events, items),
        server_ini_writes=cli.server_ini_writes(items),
        programs_started=cli.programs_started(events),
        put_back=cli.put_backs(events),
    )
    if params['backup'] and not os.path.isdir(result['backup_dir']):
        # setup-cli refused the backup folder before it began; there is nothing to restore.
        del result['backup_dir']
    status, complete = cli.split_status(rc)
    result['transcript_complete'] = complete
    if not complete:
        module.warn('setup-cli could not write its transcript whole; messages, files and '
                    'programs after the failed write are missing: %s' % err.strip())
    if status != 0:
        module.fail_json(msg=cli.failure_message(rc, events, err), **result)

    if record:
        record.pop('previous', None)
    try:
        cli.write_record(params['state_dir'], target, {
            'target': os.path.realpath(target),
            'medium': medium,
            'digest': identity['digest'],
            'patch_ini_sha256': identity['patch_ini_sha256'],
            'update_tab_sha256': identity['update_tab_sha256'],
            'installed_at': datetime.datetime.utcnow().strftime('%Y-%m-%dT%H:%M:%SZ'),
            'backup_dir': result.get('backup_dir'),
            'previous': record,
        })
    except OSError as error:
        # The update is in place; only the note of its backup for a later restore is missing.
        module.warn('the record of the update could not be written to %s: %s' % (
            params['state_dir'], error))
    result['msg'] = 'installed'
    module.exit_json(**result)


if __name__ == '__main__':
    main()
