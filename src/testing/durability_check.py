#!/usr/bin/env python3
"""Checks a recording of a whole setup-cli run against the rules that installed bytes rely on.

A SIGKILL keeps everything a process wrote; a power cut keeps only what was flushed. So the
order of the run's file-system calls decides whether a power cut can lose or tear a file. The
recording is strace's (run as `strace -f -q -y -s 4096 -e trace=CALLS -o LOG setup-cli ...`,
CALLS as --calls prints them); the rules:

  rename     no rename over a path of the installation or the backup before a flush (fsync,
             fdatasync) that started after the last write of the file renamed and ended
             before the rename began;
  folders    every folder whose entries changed (a file or folder made, removed or renamed
             there) is flushed after the change and before the run reports success: the
             changes made before the final box (--success) before that box, and all of them
             before the run ends with exit status 0;
  whole      the files named with --whole (Server.ini, the history) are never written in
             place, and replaced only by a temporary file that was flushed after it was made;
  journal    with --journal, each change of the installation is covered by a journal record
             (its path) that was written and flushed before the change began, and every
             file the backup wrote before the change (the journal, kept versions) was flushed
             before it began;
  powercut   every state a power cut could leave holds each target of the installation (a path
             there the run made, replaced, removed or wrote in place; our temporary names
             aside) as its whole old file, a whole file the run wrote, or absent where it was
             absent before or where the run removes it; after exit 0, only the final state is
             left.

The states come from a model the recording is replayed into: files, each with the versions its
data writes made (a write, copy_file_range, ftruncate, O_TRUNC), and folders, with the entries
each name held after every change (create, rename, link, unlink, mkdir). A power cut at a point
keeps of each file the newest version that a flush (fsync, fdatasync, sync, syncfs) started
after its write and ended before the point covers; a later write begun before the point leaves
the data torn. Of each entry it keeps what the name held when its folder was last flushed, or
what any change after that made it hold (each change on its own; a name whose folder on the way
may be lost is absent). A target is checked after every rename, link, unlink and write in place
in the installation and at the end; what was there before the run (--before, else assumed from
the calls) counts as durable, whole and old. This is the worst a POSIX file system may do (no
order kept between files, nor between a file's data and its names), not what ext4 does.

A call is in effect somewhere between its start and its end: a flush counts only when it
started after a write ended, and a change only after the flush ended. Our own temporary
names (".NAME~setuptmp~XXXXXX") that vanish again, or that are left by a killed run, change no
folder that matters: the next run removes them.

Prints what it checked and every breach; exits 1 on a breach, 2 on a recording it cannot read.
STRACE_CALLS is what the recording must hold (strace -e trace=...).
"""

import argparse
import codecs
import json
import os
import re
import sys
from collections import defaultdict

STRACE_CALLS = (
    "open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,"
    "copy_file_range,sendfile,splice,fsync,fdatasync,sync,syncfs,rename,renameat,renameat2,"
    "link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,mkdir,mkdirat,chdir,fchdir,clone,"
    "clone3,fork,vfork,execve")
TEMPORARY = re.compile(r"^\..+~setuptmp~[A-Za-z0-9]{6}$")
LINE = re.compile(r"^(\d+) +(.*)$")
CALL = re.compile(r"^([a-z0-9_]+)\((.*)\) += (-?\d+|\?)(?:<(.*)>)?(?: [A-Z].*)?$")
UNFINISHED = re.compile(r"^([a-z0-9_]+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^<\.\.\. ([a-z0-9_]+) resumed>(.*)\) += (-?\d+|\?)(?:<(.*)>)?(?: [A-Z].*)?$")
EXITED = re.compile(r"^\+\+\+ exited with (\d+) \+\+\+$")

DATA_WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate"}
FLUSHES = {"fsync", "fdatasync"}


def split_args(text):
    """The top-level arguments of a call, as strace prints them."""
    args, depth, current, i = [], 0, [], 0
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            current.append(text[i:j + 1])
            i = j + 1
            continue
        if c == "<" and current and re.search(r"(\d|AT_FDCWD)$", "".join(current)):
            j = text.find(">", i)
            # A path in the annotation may hold ">" itself: take the longest that closes
            # before the next argument.
            k = text.find(">,", i)
            if k != -1 and (j == -1 or k >= j):
                j = k
            current.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        if c == "," and depth == 0:
            args.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    if current or args:
        args.append("".join(current).strip())
    return args


def unquote(arg):
    """The bytes of a quoted string argument, as text (undecodable bytes as surrogates)."""
    match = re.match(r'^"((?:[^"\\]|\\.)*)"', arg)
    if not match:
        return None
    raw = codecs.escape_decode(match.group(1).encode("latin-1", "backslashreplace"))[0]
    return raw.decode("utf-8", "surrogateescape")


def fd_path(arg):
    """The path strace's -y gave a descriptor argument, or None."""
    match = re.match(r"^(?:\d+|AT_FDCWD)<(.*)>$", arg)
    return match.group(1) if match else None


class Call:
    def __init__(self, pid, name, args, result, annotation, start, end):
        self.pid, self.name, self.args = pid, name, args
        self.result, self.annotation = result, annotation
        self.start, self.end = start, end


def read_calls(path):
    """Every finished call of the recording, with the line numbers of its start and end, and
    the exit status of the first process."""
    calls, pending, first_pid, status = [], {}, None, None
    with open(path, encoding="latin-1") as log:
        for number, line in enumerate(log):
            match = LINE.match(line.rstrip("\n"))
            if not match:
                continue
            pid, rest = int(match.group(1)), match.group(2)
            if first_pid is None:
                first_pid = pid
            exited = EXITED.match(rest)
            if exited:
                if pid == first_pid:
                    status = int(exited.group(1))
                continue
            unfinished = UNFINISHED.match(rest)
            if unfinished:
                pending[pid] = (unfinished.group(1), unfinished.group(2), number)
                continue
            resumed = RESUMED.match(rest)
            if resumed and pid in pending:
                name, head, start = pending.pop(pid)
                calls.append(Call(pid, name, split_args(head + resumed.group(2)),
                                  resumed.group(3), resumed.group(4), start, number))
                continue
            call = CALL.match(rest)
            if call:
                calls.append(Call(pid, call.group(1), split_args(call.group(2)), call.group(3),
                                  call.group(4), number, number))
    calls.sort(key=lambda c: c.end)
    return calls, first_pid, status

FOLDER = "folder"  # what an entry names when it names a folder


class Inode:
    """A file of the model. Its data changes by writes, each a new version (version 0 is what
    it held before the run, or nothing for a file the run made); a flush makes durable the
    versions whose writes ended before it started, once it has ended."""

    def __init__(self, original, line, name):
        self.original, self.line, self.name = original, line, name
        self.writes, self.flushes = [], []  # (start, end) lines

    def content(self, point, syncs):
        """(version, whole) of its data after a power cut at line `point`: the newest version
        a flush ended before the point covers; not whole when a later write had begun."""
        started = sum(1 for start, _ in self.writes if start < point)
        durable = 0
        for start, end in self.flushes + syncs:
            if end < point:
                durable = max(durable, sum(1 for _, e in self.writes if e < start))
        return durable, durable >= started


class PowerCut:
    """The model file system of the rule powercut: the recorded calls replayed into files
    and folder entries (see the module's description), and the states a power cut could
    leave at each point where an entry of the installation changed."""

    def __init__(self, installation, before, temporary):
        self.installation = installation
        self.before = before  # relative path -> is a folder; None when not given
        self.temporary = temporary
        self.current = {}  # path -> what it names now: an Inode, FOLDER or None
        self.initial = {}  # path -> what it named before the run
        self.history = defaultdict(list)  # path -> [(start, end, what it named after)]
        self.folder_flushes = defaultdict(list)  # folder -> [(start, end)]
        self.syncs = []
        self.descriptors = {}  # descriptor -> the Inode or FOLDER it was opened on
        self.points = []  # (line after the change, the call)
        self.targets = set()

    def in_installation(self, path):
        return path.startswith(self.installation + "/")

    def lookup(self, path, exists=False, folder=False):
        """What `path` names now. Inside the installation the listing says what was there
        before the run; elsewhere (and without a listing) a path was there when a call needs
        it to be."""
        if path not in self.current:
            value = None
            if self.before is not None and self.in_installation(path):
                relative = path[len(self.installation) + 1:]
                if relative in self.before:
                    value = FOLDER if self.before[relative] else Inode(True, -1, path)
            elif path == self.installation or folder:
                value = FOLDER
            elif exists:
                value = Inode(True, -1, path)
            self.current[path] = self.initial[path] = value
        return self.current[path]

    def name(self, path, value, call):
        self.lookup(path)
        self.history[path].append((call.start, call.end, value))
        self.current[path] = value
        if self.in_installation(path) and not self.temporary.match(os.path.basename(path)):
            self.targets.add(path)

    def opened(self, path, flags, call):
        value = self.lookup(path, exists="O_CREAT" not in flags, folder="O_DIRECTORY" in flags)
        if value is None and "O_CREAT" in flags:
            value = Inode(False, call.end, path)
            self.name(path, value, call)
        elif isinstance(value, Inode) and "O_TRUNC" in flags:
            value.writes.append((call.start, call.end))
        self.descriptors[int(call.result)] = value

    def by_descriptor(self, arg):
        path = fd_path(arg)
        if path is None:
            return None
        if path.endswith(" (deleted)"):
            return self.descriptors.get(int(arg.split("<")[0]))
        return self.lookup(path, exists=True)

    def wrote(self, arg, call):
        value = self.by_descriptor(arg)
        if isinstance(value, Inode):
            value.writes.append((call.start, call.end))
            # A file of the installation written in place is a target too.
            path = fd_path(arg)
            if self.in_installation(path) and not self.temporary.match(os.path.basename(path)):
                self.targets.add(path)
                self.point(call, path)

    def flushed(self, arg, call):
        value = self.by_descriptor(arg)
        if isinstance(value, Inode):
            value.flushes.append((call.start, call.end))
        elif value is FOLDER:
            self.folder_flushes[fd_path(arg)].append((call.start, call.end))

    def renamed(self, source, target, call):
        value = self.lookup(source, exists=True)
        self.name(source, None, call)
        self.name(target, value, call)
        if value is FOLDER:
            for path in [p for p in self.current if p.startswith(source + "/")]:
                self.current[target + path[len(source):]] = self.current.pop(path)
        self.point(call, target)

    def removed(self, path, call):
        self.lookup(path, exists=True)
        self.name(path, None, call)
        self.point(call, path)

    def linked(self, source, target, call):
        value = self.lookup(source, exists=True) if source else Inode(False, call.end, target)
        self.name(target, value, call)
        self.point(call, target)

    def point(self, call, path):
        if self.in_installation(path):
            self.points.append((call.end + 1, call))

    def entry(self, path, point):
        """Everything `path` may name after a power cut at `point`: what it named when its
        folder was last flushed, and whatever a later change made it name."""
        changes = self.history.get(path, [])
        flushes = self.folder_flushes.get(os.path.dirname(path), []) + self.syncs
        flushed = max((start for start, end in flushes if end < point), default=None)
        durable = self.initial.get(path)
        later = []
        for start, end, value in changes:
            if flushed is not None and end < flushed:
                durable = value
            elif start < point:
                later.append(value)
        return [durable] + later

    def states(self, path, point):
        """What the target `path` may be after a power cut at `point`; absent as well when a
        folder on its way may be."""
        values = self.entry(path, point)
        folder = os.path.dirname(path)
        while self.in_installation(folder):
            if folder in self.history and None in self.entry(folder, point):
                values.append(None)
                break
            folder = os.path.dirname(folder)
        unique = []
        for value in values:
            if all(value is not seen for seen in unique):
                unique.append(value)
        return unique

    def describe(self, value, point):
        if value is None:
            return "absent"
        if value is FOLDER:
            return "a folder"
        version, whole = value.content(point, self.syncs)
        what = ("its file from before the run" if value.original else
                f"the file made at line {value.line + 1} as {os.path.basename(value.name)}")
        if not whole:
            return f"{what}, torn: {version} of its {len(value.writes)} writes flushed"
        if version < len(value.writes):
            return f"{what}, holding {version} of its {len(value.writes)} writes"
        return f"{what}, whole"

    def fine(self, path, value, point):
        if value is None:
            return self.initial.get(path) is None or self.current[path] is None
        if value is FOLDER:
            return True
        version, whole = value.content(point, self.syncs)
        return whole and (version == len(value.writes) or (value.original and version == 0))

    def check(self, status, end, breach, counts):
        """Every target at every point is its whole old or a whole new file (or absent where
        it was or where the run removes it); after exit 0 only its final state is left."""
        broken = set()
        targets = sorted(t for t in self.targets if self.current[t] is not FOLDER)
        counts["power-cut targets"] = len(targets)
        for point, call in self.points:
            counts["power-cut points"] += 1
            for target in targets:
                if target in broken:
                    continue
                for value in self.states(target, point):
                    if not self.fine(target, value, point):
                        broken.add(target)
                        breach("powercut", f"a power cut after line {point} ({call.name}) can "
                               f"leave {target} {self.describe(value, point)}")
                        break
        if status != 0:
            return
        for target in targets:
            final = self.current[target]
            states = self.states(target, end)
            content = final.content(end, self.syncs) if isinstance(final, Inode) else None
            if target in broken or (len(states) == 1 and states[0] is final and
                                    (content is None or content == (len(final.writes), True))):
                continue
            left = "; or ".join(self.describe(value, end) for value in states)
            breach("powercut", f"after exit 0 a power cut can still leave {target} {left}")


class Checker:
    def __init__(self, options):
        self.roots = [os.path.realpath(r) for r in options.root]
        self.installation = os.path.realpath(options.root[0])
        self.whole = {name.lower() for name in options.whole}
        self.journal = options.journal
        self.success_text = options.success
        self.breaches = []
        self.counts = defaultdict(int)
        self.cwd = {}
        self.writes = {}        # path -> end of its last data write
        self.made = {}          # path -> end of the call that made it (a temporary file)
        # Names made by a hard link of a file this run did not write, or flushed after its last
        # write: their bytes are already on disk, as a flushed temporary file's are.
        self.durable_links = set()
        self.flushes = defaultdict(list)  # path -> [(start, end)]
        self.flushed_all = []   # (start, end) of sync and syncfs
        self.folder_changes = defaultdict(dict)  # folder -> name -> [(kind, end)]
        self.renamed_away = {}  # folder -> end of the rename that took it out of the way
        self.records = defaultdict(list)  # relative path -> end of its journal write
        self.journal_writes = []  # (end, [relative paths])
        self.backup_writes = []  # (end, path) of each write into the backup folder
        self.changes = []  # (start, path) of each change of the installation
        self.model = PowerCut(self.installation, read_listing(options.before), TEMPORARY)

    def inside(self, path, roots=None):
        return any(path == r or path.startswith(r.rstrip("/") + "/")
                   for r in (roots or self.roots))

    def absolute(self, call, dirfd, name):
        if name is None:
            return None
        if name.startswith("/"):
            return os.path.normpath(name)
        base = fd_path(dirfd) if dirfd is not None else None
        if base is None:
            base = self.cwd.get(call.pid)
        if base is None:
            return None
        return os.path.normpath(os.path.join(base, name))

    def flushed_between(self, path, after, before):
        spans = self.flushes.get(path, []) + self.flushed_all
        return any(start > after and end < before for start, end in spans)

    def change(self, path, kind, call):
        folder, name = os.path.split(path)
        if not self.inside(folder):
            return
        self.folder_changes[folder].setdefault(name, []).append((kind, call.end))
        if self.journal and self.inside(path, [self.installation]) and path != self.installation \
                and not TEMPORARY.match(name) and kind != "removed-away":
            self.changes.append((call.start, path, kind))

    def renamed(self, call, source, target):
        if source is None or target is None:
            return
        if self.inside(target):
            self.counts["renames"] += 1
            written = self.writes.get(source)
            if written is not None and not self.flushed_between(source, written, call.start):
                self.breach("rename", f"{source} renamed over {target} before a flush of its "
                            f"last write (line {written + 1} to {call.start + 1})")
            if os.path.basename(target).lower() in self.whole:
                self.counts["whole files replaced"] += 1
                made = self.made.get(source)
                if source in self.durable_links:
                    pass
                elif made is None or not self.flushed_between(source, made, call.start):
                    self.breach("whole", f"{target} replaced by {source}, which was not "
                                f"flushed after it was made (line {call.start + 1})")
        if source in self.folder_changes:
            self.renamed_away[source] = call.end
        self.change(source, "removed-away", call)
        self.change(target, "placed", call)
        for table in (self.writes, self.made):
            if source in table:
                table[target] = table.pop(source)
        if source in self.durable_links:
            self.durable_links.discard(source)
            self.durable_links.add(target)
        # The flushes count for the new name, and stay with the old one for what happened
        # there before (a folder renamed away was flushed under its old name).
        if source in self.flushes:
            self.flushes[target] = list(self.flushes[source])
        # A file of the backup written under a temporary name is flushed, and counts, under
        # the name it is renamed to (the manifest, before a put-back changes the installation).
        self.backup_writes = [(written, target if path == source else path)
                              for written, path in self.backup_writes]

    def breach(self, rule, text):
        self.breaches.append(f"{rule}: {text}")

    def wrote(self, call, path):
        if path is None:
            return
        self.writes[path] = call.end
        self.durable_links.discard(path)
        if self.journal and self.inside(path, self.roots[1:]):
            self.backup_writes.append((call.end, path))
        if self.inside(path) and os.path.basename(path).lower() in self.whole:
            self.breach("whole", f"{path} written in place (line {call.start + 1})")
        if self.journal and path.endswith("/" + self.journal) and call.name == "write":
            data = unquote(call.args[1]) or ""
            covered = []
            for line in data.split("\n"):
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if isinstance(record, dict) and isinstance(record.get("path"), str):
                    covered.append(record["path"])
            self.journal_writes.append((call.end, covered))

    def run(self, calls, first_pid, status):
        success = None
        # The programs the run starts are not the installer: what they write is theirs.
        foreign = set()
        for call in calls:
            ok = call.result != "?" and not call.result.startswith("-")
            if call.pid in foreign:
                if call.name in ("clone", "clone3", "fork", "vfork") and ok:
                    foreign.add(int(call.result))
                continue
            if call.name == "execve" and ok and call.pid != first_pid:
                foreign.add(call.pid)
                continue
            for arg in call.args:
                if arg.startswith("AT_FDCWD<"):
                    self.cwd[call.pid] = fd_path(arg)
            name, a = call.name, call.args
            if name in ("clone", "clone3", "fork", "vfork") and ok:
                self.cwd[int(call.result)] = self.cwd.get(call.pid)
            if not ok:
                continue
            self.replay(call)
            if name == "chdir":
                self.cwd[call.pid] = self.absolute(call, None, unquote(a[0]))
            elif name == "fchdir":
                self.cwd[call.pid] = fd_path(a[0])
            elif name in DATA_WRITES:
                self.wrote(call, fd_path(a[0]))
            elif name == "copy_file_range":
                self.wrote(call, fd_path(a[2]))
            elif name in ("sendfile", "sendfile64"):
                self.wrote(call, fd_path(a[0]))
            elif name == "splice":
                self.wrote(call, fd_path(a[2]))
            elif name in ("open", "openat", "creat"):
                path = call.annotation
                flags = a[2] if name == "openat" else (a[1] if name == "open" else "O_CREAT")
                if path and "O_CREAT" in flags:
                    self.made.setdefault(path, call.end)
                    self.change(path, "made" if "O_EXCL" in flags else "opened", call)
                if path and "O_TRUNC" in flags:
                    self.writes[path] = call.end
                    self.durable_links.discard(path)
            elif name in FLUSHES:
                path = fd_path(a[0])
                if path:
                    self.flushes[path].append((call.start, call.end))
            elif name in ("sync", "syncfs"):
                self.flushed_all.append((call.start, call.end))
            elif name == "rename":
                self.renamed(call, self.absolute(call, None, unquote(a[0])),
                             self.absolute(call, None, unquote(a[1])))
            elif name in ("renameat", "renameat2"):
                self.renamed(call, self.absolute(call, a[0], unquote(a[1])),
                             self.absolute(call, a[2], unquote(a[3])))
            elif name in ("link", "linkat", "symlink", "symlinkat"):
                target = {"link": (None, 1), "linkat": (2, 3), "symlink": (None, 1),
                          "symlinkat": (1, 2)}[name]
                path = self.absolute(call, a[target[0]] if target[0] is not None else None,
                                     unquote(a[target[1]]))
                if path:
                    self.change(path, "made", call)
                if path and name in ("link", "linkat"):
                    source = (self.absolute(call, None, unquote(a[0])) if name == "link"
                              else self.absolute(call, a[0], unquote(a[1])))
                    written = self.writes.get(source)
                    if written is None or self.flushed_between(source, written, call.start):
                        self.durable_links.add(path)
            elif name in ("unlink", "rmdir"):
                path = self.absolute(call, None, unquote(a[0]))
                if path:
                    self.change(path, "removed", call)
            elif name == "unlinkat":
                path = self.absolute(call, a[0], unquote(a[1]))
                if path:
                    self.change(path, "removed", call)
            elif name in ("mkdir", "mkdirat"):
                path = (self.absolute(call, None, unquote(a[0])) if name == "mkdir"
                        else self.absolute(call, a[0], unquote(a[1])))
                if path:
                    self.change(path, "made", call)
            if success is None and self.success_text and name in ("write", "writev"):
                text = (unquote(a[1]) or "") if name == "write" else a[1]
                if self.success_text in text:
                    success = call.start
        if status == 0:
            self.check_folders(calls[-1].end + 1, "the end of the run")
        if success is not None:
            self.check_folders(success, "the final box")
        self.check_journal()
        self.model.check(status, calls[-1].end + 1, self.breach, self.counts)

    def replay(self, call):
        """Replays a successful call of the installer into the model of the rule powercut:
        only what happens inside the roots matters to it."""
        model, name, a = self.model, call.name, call.args

        def path(dirfd, arg):
            found = self.absolute(call, dirfd, unquote(arg))
            return found if found and self.inside(found) else None

        def inside(arg):
            found = fd_path(arg)
            return found is not None and self.inside(found.removesuffix(" (deleted)"))

        if name in DATA_WRITES or name in ("sendfile", "sendfile64"):
            if inside(a[0]):
                model.wrote(a[0], call)
        elif name in ("copy_file_range", "splice"):
            if inside(a[2]):
                model.wrote(a[2], call)
        elif name in FLUSHES:
            if inside(a[0]):
                model.flushed(a[0], call)
        elif name in ("sync", "syncfs"):
            model.syncs.append((call.start, call.end))
        elif name in ("open", "openat", "creat"):
            flags = a[2] if name == "openat" else (a[1] if name == "open" else "O_CREAT|O_TRUNC")
            if call.annotation and self.inside(call.annotation):
                model.opened(call.annotation, flags, call)
        elif name in ("rename", "renameat", "renameat2"):
            source, target = ((path(None, a[0]), path(None, a[1])) if name == "rename"
                              else (path(a[0], a[1]), path(a[2], a[3])))
            if source and target:
                model.renamed(source, target, call)
            elif source:
                model.removed(source, call)
            elif target:
                model.linked(None, target, call)
        elif name in ("link", "linkat", "symlink", "symlinkat"):
            target = {"link": path(None, a[1]), "linkat": path(a[2], a[3]),
                      "symlink": path(None, a[1]), "symlinkat": path(a[1], a[2])}[name]
            source = {"link": path(None, a[0]), "linkat": path(a[0], a[1])}.get(name)
            if target:
                model.linked(source, target, call)
        elif name in ("unlink", "unlinkat", "rmdir"):
            removed = path(a[0], a[1]) if name == "unlinkat" else path(None, a[0])
            if removed:
                model.removed(removed, call)
        elif name in ("mkdir", "mkdirat"):
            made = path(None, a[0]) if name == "mkdir" else path(a[0], a[1])
            if made:
                model.name(made, FOLDER, call)

    def check_folders(self, success, what):
        """Every folder changed before `success` is flushed after its last change before it."""
        for folder, names in sorted(self.folder_changes.items()):
            # A folder renamed out of the way before (a record removed once the update is in
            # place) is no longer where it was: what its entries hold no longer counts.
            if self.renamed_away.get(folder, success) < success:
                continue
            last = None
            for name, all_events in names.items():
                events = [event for event in all_events if event[1] < success]
                # A name our own run made and removed again, and a temporary name of ours,
                # leave nothing a power cut could lose.
                if not events or TEMPORARY.match(name):
                    continue
                if events[0][0] == "made" and events[-1][0] in ("removed", "removed-away"):
                    continue
                last = max(last or 0, events[-1][1])
            if last is None:
                continue
            self.counts[f"folders flushed before {what}"] += 1
            if not self.flushed_between(folder, last, success):
                self.breach("folders", f"{folder} changed (line {last + 1}) and not flushed "
                            f"before {what} (line {success + 1})")

    def check_journal(self):
        if not self.journal:
            return
        journal = None
        for path in self.flushes:
            if path.endswith("/" + self.journal):
                journal = path
        flushes = self.flushes.get(journal, [])
        for start, path, kind in self.changes:
            relative = os.path.relpath(path, self.installation)
            self.counts["journalled changes"] += 1
            durable = any(
                relative in covered and any(s > written and e < start for s, e in flushes)
                for written, covered in self.journal_writes if written < start)
            if not durable:
                self.breach("journal", f"{path} ({kind}, line {start + 1}) changed before a "
                            "journal record of it was flushed")
            for written, kept in self.backup_writes:
                if written < start and not self.flushed_between(kept, written, start):
                    self.breach("journal", f"{path} ({kind}, line {start + 1}) changed before "
                                f"{kept}, written at line {written + 1}, was flushed")
                    break


def read_listing(path):
    """The listing of --before: relative path -> whether it is a folder."""
    if path is None:
        return None
    listing = {}
    with open(path, encoding="utf-8", errors="surrogateescape") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line:
                listing[line.rstrip("/")] = line.endswith("/")
    return listing


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("log", nargs="?")
    parser.add_argument("--calls", action="store_true",
                        help="print the calls the recording must hold, for strace -e trace=")
    parser.add_argument("--root", action="append", default=[],
                        help="the installation (first), then the backup folder")
    parser.add_argument("--whole", action="append", default=[],
                        help="a file name only ever replaced by a flushed temporary file")
    parser.add_argument("--journal", help="the name of the backup's journal file")
    parser.add_argument("--before",
                        help="the installation before the run: a relative path a line, a "
                        "folder with \"/\" after it")
    parser.add_argument("--success", help="text whose first write reports success")
    options = parser.parse_args()
    if options.calls:
        print(STRACE_CALLS)
        return 0
    if not options.log or not options.root:
        parser.error("a recording and --root are needed")
    calls, first_pid, status = read_calls(options.log)
    if not calls:
        print(f"{options.log}: no calls recorded", file=sys.stderr)
        return 2
    checker = Checker(options)
    checker.run(calls, first_pid, status)
    counts = ", ".join(f"{n} {what}" for what, n in sorted(checker.counts.items()))
    print(f"checked {len(calls)} calls, exit status {status}: {counts or 'nothing'}")
    for breach in checker.breaches:
        print(breach)
    return 1 if checker.breaches else 0


if __name__ == "__main__":
    sys.exit(main())
