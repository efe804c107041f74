#include "backup/restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "backup/containment.h"
#include "backup/durable.h"
#include "backup/manifest.h"
#include "platform/env.h"
#include "platform/held_folder.h"
#include "platform/installation_links.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::backup {
namespace {

using platform::IoError;
using Kind = PathState::Kind;

Manifest LoadManifest(platform::RunState& run, const std::string& backup_dir) {
  if (auto manifest = ReadManifest(run, backup_dir)) return std::move(*manifest);
  // A run stopped before it made its journal (in the empty folder it was given, or just after
  // making the folder) had changed nothing.
  if (FolderIsEmpty(run.env, backup_dir).value_or(false)) return Manifest{};
  // The run ended before it could close the backup: its journal says what it did.
  Manifest manifest = ManifestFromJournal(run, backup_dir + "/" + kJournalName);
  manifest.complete = false;
  WriteManifest(run, backup_dir, manifest);
  return manifest;
}

// What is wrong with `current`, which is neither what the update left nor what was there
// before it.
std::string ConflictText(const std::string& path, const PathState& current,
                         const PathState& after) {
  const std::string prefix = "Konflikt: " + path;
  if (after.kind == Kind::File && current.kind == Kind::File) {
    return prefix + " wurde nach dem Update geändert";
  }
  if (after.kind == Kind::File && current.kind == Kind::Absent) {
    return prefix + " wurde nach dem Update gelöscht";
  }
  if (after.kind == Kind::Absent && current.kind == Kind::File) {
    return prefix + " wurde nach dem Update angelegt";
  }
  return prefix + " ist nach dem Update keine gewöhnliche Datei mehr";
}

// True iff the file at `path` is the kept version of `before` (kept as a link), which an
// earlier restore put back there; `st` is then its status.
bool IsKeptFileAt(platform::Env& env, const std::string& path, const PathState& before,
                  struct stat& st) {
  return env.LinkStat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == before.inode;
}

// What a file put back from its kept version is given of what the records say. The records
// are text that anybody who can write the backup folder can change; the kept file's owner and
// special bits are its own. So the recorded owner is given only when the kept file belongs to
// it, and a setuid, setgid or sticky bit only when the kept file has it too and the owner is
// given. The read, write and execute bits come from the records: a backup folder without
// permission bits (FAT) keeps them nowhere else. A kept version of the backup's own carries
// its owner and bits (a hard link is the file itself, a copy is made with them); one that an
// earlier restore put back by link, and that has left the backup since, carries them at
// `path`, where it now is.
struct Granted {
  bool owner = false;  // the recorded owner; else the user running the restore
  mode_t mode = 0;
};

Granted GrantedBy(platform::Env& env, const PathState& before, const std::string& stored,
                  const std::string& path) {
  Granted granted;
  struct stat kept;
  const bool found =
      env.LinkStat(stored.c_str(), &kept) == 0 ||
      (errno == ENOENT && before.stored_by_link && IsKeptFileAt(env, path, before, kept));
  if (!found) {
    granted.mode = before.mode & 0777;  // nothing to put back; the restore says so
    return granted;
  }
  granted.owner = kept.st_uid == before.uid && kept.st_gid == before.gid;
  granted.mode = (before.mode & 0777) | (granted.owner ? before.mode & kept.st_mode & 07000 : 0);
  return granted;
}

// True iff `path`, seen as `current`, is as it was before the update, with the permission bits
// the restore gives it.
bool IsBack(platform::Env& env, const std::string& path, PathState& current,
            const PathState& before, const Granted& granted) {
  if (!Holds(env, path, current, before)) return false;
  return current.kind != Kind::File || current.mode == granted.mode;
}

// The name of the temporary file that puts the entry `name` back, beside it. The name is fixed,
// so a restore that was killed leaves at most this one behind, and running it again removes it.
std::string TemporaryFor(const std::string& name) {
  return platform::TemporaryFileName(name, "restor");
}

// The folder of `path`, held (held_folder.h), and its name there: every change of the entry is
// made in that folder, so a folder on the way swapped for a link since the paths were judged
// leads none of it elsewhere. Throws IoError when the folder cannot be reached as the link rule
// lets us.
platform::HeldEntry HeldFolderOf(platform::RunState& run, const std::string& path) {
  platform::HeldEntry entry = platform::HoldFolderOf(run, path);
  if (!entry.folder.valid()) throw IoError(errno, path);
  return entry;
}

// Gives the entry `name` of the folder `folder`, a file of ours just made there, the owner
// `uid`:`gid` (for root) and the permission bits `mode`, on the file itself: opened without
// following a link, so a link planted at its name since is not followed.
void GiveOwnerAndMode(platform::Env& env, int folder, const std::string& name, uid_t uid, gid_t gid,
                      mode_t mode, const std::string& path) {
  const platform::UniqueFd file(
      env, env.OpenAt(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) throw IoError(errno, path);
  if (env.EffectiveUser() == 0) (void)env.ChangeOwner(file.get(), uid, gid);
  // The permission bits come from the records: a backup folder without them (FAT) kept
  // none. A change of owner clears setuid and setgid, so they are set after it.
  if (env.ChangeMode(file.get(), mode) != 0) throw IoError(errno, path);
}

// Gives the entry `name` of `folder`, when it is still the file `was` describes, the owner
// and permission bits it had then. Best effort: it undoes a change that has already failed.
void GiveBackOwnerAndMode(platform::Env& env, int folder, const std::string& name,
                          const struct stat& was) {
  const platform::UniqueFd file(
      env, env.OpenAt(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.valid() || env.FdStat(file.get(), &st) != 0 || st.st_ino != was.st_ino ||
      st.st_dev != was.st_dev) {
    return;
  }
  if (env.EffectiveUser() == 0) {
    (void)env.ChangeOwner(file.get(), was.st_uid, was.st_gid);
  }
  // After the owner: a change of owner clears setuid and setgid.
  (void)env.ChangeMode(file.get(), was.st_mode & 07777);
}

// A kept file that an earlier restore put back by link has left the backup: it is the file at
// `path` itself. When that is so, the file gets its owner and permission bits back in place
// (opened without following a link, and only when it is still that file) and true is returned.
bool GivesBackItsPermissions(platform::Env& env, const std::string& backup_dir,
                             const platform::HeldEntry& at, const std::string& path,
                             const PathState& before, const Granted& granted) {
  struct stat kept;
  if (!before.stored_by_link ||
      env.LinkStat((backup_dir + "/" + before.stored).c_str(), &kept) == 0 || errno != ENOENT) {
    return false;
  }
  const platform::UniqueFd file(env, env.OpenAt(at.folder.get(), at.name.c_str(),
                                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.valid() || env.FdStat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_ino != before.inode) {
    return false;
  }
  if (env.EffectiveUser() == 0 && granted.owner) {
    (void)env.ChangeOwner(file.get(), before.uid, before.gid);
  }
  if (env.ChangeMode(file.get(), granted.mode) != 0) throw IoError(errno, path);
  return true;
}

// Puts what `path` held before the update back: the kept version of a file, or a link. A
// temporary file beside it is renamed over it, both in its folder as held.
void PutBack(platform::RunState& run, const std::string& backup_dir, const std::string& path,
             const PathState& before, const Granted& granted) {
  platform::Env& env = run.env;
  const std::string folder = FolderOf(path);
  if (!platform::DirectoryExists(run, folder) && !platform::CreateDirectories(run, folder)) {
    throw IoError(errno, folder);
  }
  const platform::HeldEntry at = HeldFolderOf(run, path);
  const int dir = at.folder.get();
  if (before.kind == Kind::File &&
      GivesBackItsPermissions(env, backup_dir, at, path, before, granted)) {
    return;
  }
  const std::string temporary = TemporaryFor(at.name);
  env.UnlinkAt(dir, temporary.c_str(), 0);
  bool linked = false;  // the kept file itself goes back
  struct stat kept_as_it_was {};
  try {
    if (before.kind == Kind::Link) {
      if (env.SymlinkAt(before.link_target.c_str(), dir, temporary.c_str()) != 0) {
        throw IoError(errno, path);
      }
      if (env.EffectiveUser() == 0) {
        (void)env.ChangeOwnerAt(dir, temporary.c_str(), before.uid, before.gid,
                                AT_SYMLINK_NOFOLLOW);
      }
    } else {
      const std::string stored = backup_dir + "/" + before.stored;
      // A version kept as a link goes back as that same file, with its owner and times; no
      // byte is copied. A copy is put back as a copy, so the backup stays as it was. A kept
      // file that is not the recorded owner's is copied, so that it is not given away.
      linked = before.stored_by_link && granted.owner &&
               env.LinkAt(AT_FDCWD, stored.c_str(), dir, temporary.c_str(), 0) == 0;
      // The kept file's own owner and bits, given back to it should it stay in the backup.
      if (linked && env.StatAt(dir, temporary.c_str(), &kept_as_it_was, AT_SYMLINK_NOFOLLOW) != 0) {
        throw IoError(errno, path);
      }
      if (!linked) {
        CopyFile(env, stored, dir, temporary, granted.mode, /*flush=*/true, CopyOwner::Ours);
      }
      GiveOwnerAndMode(env, dir, temporary, granted.owner ? before.uid : env.EffectiveUser(),
                       granted.owner ? before.gid : env.EffectiveGroup(), granted.mode, path);
    }
    if (env.RenameAt(dir, temporary.c_str(), dir, at.name.c_str(), 0) != 0)
      throw IoError(errno, path);
    // When `path` already was the kept file (a link put back before, with other permission
    // bits now), the rename did nothing and the temporary name is still there.
    env.UnlinkAt(dir, temporary.c_str(), 0);
    // A file put back by link leaves the backup: otherwise the next backup of the same file
    // would find it named in this one too, which no backup may take for its own.
    if (linked) env.UnlinkAt(AT_FDCWD, (backup_dir + "/" + before.stored).c_str(), 0);
  } catch (...) {
    // A kept file that went back by link is the backup's as well: when it does not stay in
    // place, it keeps in the backup the owner and bits it had there.
    if (linked) GiveBackOwnerAndMode(env, dir, temporary, kept_as_it_was);
    env.UnlinkAt(dir, temporary.c_str(), 0);
    throw;
  }
}

// Removes the temporary files that a killed run (or restore) left beside the files in
// `names` of `folder`, named as the installer names its temporary files: the platform's
// clean-up, kept to the update's files, so that another program's files of that form stay.
void RemoveLeftTemporaries(platform::RunState& run, const std::string& folder,
                           const std::set<std::string>& names) {
  const platform::UniqueFd held = platform::OpenHeldFolder(run, folder);
  if (!held.valid()) return;
  platform::RemoveStaleTemporaryFilesIn(run, folder, held.get(), [&names](std::string_view target) {
    return names.count(std::string(target)) != 0;
  });
}

// True when an error says that there is no entry of that name to remove. A name longer than a
// folder entry can hold cannot be there: the update's attempt to make it failed, and so would
// every removal of it, keeping the restore from ever completing.
bool NoSuchEntry(int error) { return error == ENOENT || error == ENAMETOOLONG; }

void RemoveFile(platform::RunState& run, const std::string& path) {
  const platform::HeldEntry at = HeldFolderOf(run, path);
  if (run.env.UnlinkAt(at.folder.get(), at.name.c_str(), 0) != 0 && !NoSuchEntry(errno)) {
    throw IoError(errno, path);
  }
}

}  // namespace

RestoreReport Restore(platform::RunState& run, const std::string& backup_dir,
                      const std::string& target_dir, const std::function<void()>& before_changes) {
  platform::Env& env = run.env;
  const Manifest manifest = LoadManifest(run, backup_dir);
  RestoreReport report;
  // Every change below is made in a folder walked from the installation folder as the link rule
  // says (held_folder.h): what was judged below stays what is changed.
  const platform::InstallationLinks links(run, target_dir);

  // A backup that reaches outside, or that belongs to another installation, is refused whole
  // before anything is looked at.
  report.conflicts = Refusals(run, manifest, backup_dir, target_dir);
  if (!report.conflicts.empty()) return report;

  // First look at everything, so that a conflict leaves the installation untouched.
  std::vector<PathState> current(manifest.entries.size());
  std::vector<Granted> granted(manifest.entries.size());
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    const ManifestEntry& entry = manifest.entries[i];
    if (entry.before.kind == Kind::Other) continue;
    const std::string path = platform::JoinPath(target_dir, entry.path);
    if (entry.before.kind == Kind::File) {
      granted[i] = GrantedBy(env, entry.before, backup_dir + "/" + entry.before.stored, path);
    }
    if (entry.folder) {
      // A folder the update made is removed when empty; something else there is not its.
      const auto state = Observe(env, path, /*with_digest=*/false);
      if (!state) throw IoError(errno, path);
      if (state->kind != Kind::Absent && state->kind != Kind::Folder) {
        report.conflicts.push_back("Konflikt: " + entry.path +
                                   " ist nach dem Update kein Verzeichnis mehr");
      }
      continue;
    }
    auto state = Observe(env, path, /*with_digest=*/false);
    if (!state) throw IoError(errno, path);
    current[i] = std::move(*state);
    if (Holds(env, path, current[i], entry.before)) continue;
    // Without a confirmation the last change may or may not have happened: either is the
    // update's.
    if (entry.after && !Holds(env, path, current[i], *entry.after)) {
      report.conflicts.push_back(ConflictText(entry.path, current[i], *entry.after));
      continue;
    }
    if (entry.before.kind == Kind::File) {
      const std::string stored = backup_dir + "/" + entry.before.stored;
      auto kept = Observe(env, stored, /*with_digest=*/false);
      if (!kept || !Holds(env, stored, *kept, entry.before)) {
        report.conflicts.push_back("Die gesicherte Fassung von " + entry.path + " (" +
                                   entry.before.stored + ") ist nicht mehr die der Sicherung");
      }
    }
  }
  if (!report.conflicts.empty()) return report;
  if (before_changes) before_changes();

  std::map<std::string, std::set<std::string>> files_by_folder;
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.folder) continue;
    const std::string path = platform::JoinPath(target_dir, entry.path);
    files_by_folder[FolderOf(path)].insert(platform::NameOf(path));
  }
  for (const auto& [folder, names] : files_by_folder) RemoveLeftTemporaries(run, folder, names);
  // The folders are flushed once at the end rather than after each file: every file is put
  // back whole by its rename either way.
  std::set<std::string> changed_folders;
  for (const auto& item : files_by_folder) changed_folders.insert(item.first);

  for (std::size_t i = manifest.entries.size(); i-- > 0;) {
    const ManifestEntry& entry = manifest.entries[i];
    if (entry.folder || entry.before.kind == Kind::Other) continue;
    const std::string path = platform::JoinPath(target_dir, entry.path);
    if (entry.before.kind == Kind::Absent &&
        (current[i].kind == Kind::File || current[i].kind == Kind::Link)) {
      RemoveFile(run, path);
      ++report.removed;
    } else if ((entry.before.kind == Kind::File || entry.before.kind == Kind::Link) &&
               !IsBack(env, path, current[i], entry.before, granted[i])) {
      PutBack(run, backup_dir, path, entry.before, granted[i]);
      ++report.files_put_back;
    }
  }
  for (std::size_t i = manifest.entries.size(); i-- > 0;) {
    const ManifestEntry& entry = manifest.entries[i];
    if (!entry.folder || entry.before.kind != Kind::Absent) continue;
    const std::string path = platform::JoinPath(target_dir, entry.path);
    // The removals in it reach the disk before it goes: otherwise a power cut after the
    // restore may find the folder's removal undone and the update's files in it again.
    if (changed_folders.erase(path)) {
      const platform::UniqueFd itself = platform::OpenHeldFolder(run, path);
      if (itself.valid() && env.Sync(itself.get()) != 0) throw IoError(errno, path);
    }
    const platform::UniqueFd folder = platform::OpenHeldFolder(run, FolderOf(path));
    if (folder.valid() &&
        env.UnlinkAt(folder.get(), platform::NameOf(path).c_str(), AT_REMOVEDIR) == 0) {
      changed_folders.insert(FolderOf(path));
      ++report.removed;
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
      report.folders_left.push_back(entry.path);
    } else if (!NoSuchEntry(errno)) {
      throw IoError(errno, path);
    }
  }
  for (const std::string& folder : changed_folders) {
    if (platform::DirectoryExists(run, folder)) SyncFolder(run, folder);
  }
  return report;
}

}  // namespace setup::backup
