#include "backup/record_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "backup/durable.h"
#include "backup/journal.h"
#include "backup/path_state.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/real_path.h"
#include "platform/unique_fd.h"

namespace setup::backup {
namespace {

using platform::IoError;
using platform::RealPathOrAsGiven;

// Only root or the user running the program may have made the record, and nobody else may
// change it: anyone else could plant a journal that a restore as root would carry out.
bool IsOurs(platform::Env& env, const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == env.EffectiveUser()) &&
         (S_ISLNK(st.st_mode) || (st.st_mode & 022) == 0);
}

// A record that is being removed goes by this name, with the number of the process that
// removes it, until it is gone.
constexpr char kRemoval[] = ".entfernen-";

// The process `pid` may still be removing a record.
bool MayBeRunning(platform::Env& env, const std::string& pid) {
  char* end = nullptr;
  const long number = std::strtol(pid.c_str(), &end, 10);
  if (pid.empty() || *end != '\0' || number <= 0) return false;
  // A removal named with our own number was left by a process before a restart that had it
  // too: none of ours runs yet, and its name is the one our removal is about to take.
  if (number == env.ProcessId()) return false;
  return env.ProcessExists(static_cast<pid_t>(number));
}

// Removes what removals that a kill or a power cut cut short left beside `place`. Best effort:
// they are no records, only space to give back.
void RemoveLeftRemovals(platform::Env& env, const std::string& place) {
  const std::string prefix = platform::NameOf(place) + kRemoval;
  const std::string folder = FolderOf(place);
  const platform::UniqueFd dir(
      env, env.Open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  const auto entries = env.ListFolder(dir.get());
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (MayBeRunning(env, name.substr(prefix.size()))) continue;
    struct stat st;
    if (env.StatAt(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsOurs(env, st) ||
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    try {
      RemoveTree(env, platform::JoinPath(folder, name));
    } catch (const IoError&) {
    }
  }
}

std::string WhenWritten(platform::Env& env, const std::string& backup_dir) {
  struct stat st;
  const std::string journal = backup_dir + "/" + kJournalName;
  const std::string probe = env.Stat(journal.c_str(), &st) == 0 ? journal : backup_dir;
  if (env.Stat(probe.c_str(), &st) != 0) return "";
  struct tm local;
  if (::localtime_r(&st.st_mtime, &local) == nullptr) return "";
  char text[64];
  return std::strftime(text, sizeof text, "%x %H:%M", &local) ? text : "";
}

}  // namespace

std::string RecordPlaceOf(platform::Env& env, const std::string& target_dir) {
  const std::string real = RealPathOrAsGiven(env, target_dir.empty() ? "/" : target_dir);
  if (real == "/") return "";
  return FolderOf(real) + (FolderOf(real) == "/" ? "." : "/.") + platform::NameOf(real) +
         ".unvollendetes-update";
}

std::optional<UnfinishedUpdate> FindUnfinishedUpdate(platform::Env& env,
                                                     const std::string& target_dir) {
  const std::string place = RecordPlaceOf(env, target_dir);
  if (place.empty()) return std::nullopt;
  RemoveLeftRemovals(env, place);
  struct stat st;
  if (env.LinkStat(place.c_str(), &st) != 0) {
    // A name too long for a record is no record; making one fails later with its own message.
    if (errno == ENOENT || errno == ENAMETOOLONG) return std::nullopt;
    throw IoError(errno, place);
  }
  if (!IsOurs(env, st) || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
    throw BackupError(EBADMSG, place, place + " ist kein Protokoll eines Updates dieses Programms");
  }
  UnfinishedUpdate unfinished;
  if (S_ISLNK(st.st_mode)) {
    auto target = LinkTarget(env, place, st.st_size);
    if (!target) throw IoError(errno, place);
    unfinished.backup_dir = std::move(*target);
  } else {
    unfinished.backup_dir = place;
  }
  unfinished.when = WhenWritten(env, unfinished.backup_dir);
  return unfinished;
}

void LinkRecordPlace(platform::RunState& run, const std::string& place,
                     const std::string& backup_dir) {
  if (run.env.SymlinkAt(RealPathOrAsGiven(run.env, backup_dir).c_str(), AT_FDCWD, place.c_str()) !=
      0) {
    throw IoError(errno, place);
  }
  SyncFolder(run, FolderOf(place));
}

void RemoveRecord(platform::RunState& run, const std::string& place) {
  platform::Env& env = run.env;
  struct stat st;
  if (env.LinkStat(place.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw IoError(errno, place);
  }
  if (S_ISDIR(st.st_mode)) {
    // Renamed away in one step, the record is gone for every later start. Its kept versions
    // are the old files the update replaced: giving their space back takes time that the run
    // need not wait for, so a program of its own removes them.
    const std::string removal = place + kRemoval + std::to_string(env.ProcessId());
    if (env.RenameAt(AT_FDCWD, place.c_str(), AT_FDCWD, removal.c_str(), 0) != 0) {
      throw IoError(errno, place);
    }
    SyncFolder(run, FolderOf(place));
    if (!platform::StartProgram(run, "/bin/rm", {"-rf", "--", removal}).started) {
      RemoveTree(env, removal);
    }
  } else {
    if (env.UnlinkAt(AT_FDCWD, place.c_str(), 0) != 0) throw IoError(errno, place);
    SyncFolder(run, FolderOf(place));
  }
}

}  // namespace setup::backup
