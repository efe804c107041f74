#include "backup/record_place.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "backup/durable.h"
#include "backup/journal.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/real_path.h"

namespace setup::backup {
namespace {

using platform::IoError;
using platform::RealPathOrAsGiven;

// Only root or the user running the program may have made the record, and nobody else may
// change it: anyone else could plant a journal that a restore as root would carry out.
bool IsOurs(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
         (S_ISLNK(st.st_mode) || (st.st_mode & 022) == 0);
}

// A record that is being removed goes by this name, with the number of the process that
// removes it, until it is gone.
constexpr char kRemoval[] = ".entfernen-";

// The process `pid` may still be removing a record.
bool MayBeRunning(const std::string& pid) {
  char* end = nullptr;
  const long number = std::strtol(pid.c_str(), &end, 10);
  if (pid.empty() || *end != '\0' || number <= 0) return false;
  return ::kill(static_cast<pid_t>(number), 0) == 0 || errno != ESRCH;
}

// Removes what removals that a kill or a power cut cut short left beside `place`. Best effort:
// they are no records, only space to give back.
void RemoveLeftRemovals(const std::string& place) {
  const std::string prefix = platform::NameOf(place) + kRemoval;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(FolderOf(place), error)) {
    const std::string name = item.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (MayBeRunning(name.substr(prefix.size()))) continue;
    struct stat st;
    if (::lstat(item.path().c_str(), &st) != 0 || !IsOurs(st) || !S_ISDIR(st.st_mode)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(item.path(), ignored);
  }
}

// Removes the tree `path` without following a link in it. Throws IoError.
void RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throw IoError(error.value(), path);
}

std::string WhenWritten(const std::string& backup_dir) {
  struct stat st;
  const std::string journal = backup_dir + "/" + kJournalName;
  const std::string probe = ::stat(journal.c_str(), &st) == 0 ? journal : backup_dir;
  if (::stat(probe.c_str(), &st) != 0) return "";
  struct tm local;
  if (::localtime_r(&st.st_mtime, &local) == nullptr) return "";
  char text[64];
  return std::strftime(text, sizeof text, "%x %H:%M", &local) ? text : "";
}

}  // namespace

std::string RecordPlaceOf(const std::string& target_dir) {
  const std::string real = RealPathOrAsGiven(target_dir.empty() ? "/" : target_dir);
  if (real == "/") return "";
  return FolderOf(real) + (FolderOf(real) == "/" ? "." : "/.") + platform::NameOf(real) +
         ".unvollendetes-update";
}

std::optional<UnfinishedUpdate> FindUnfinishedUpdate(const std::string& target_dir) {
  const std::string place = RecordPlaceOf(target_dir);
  if (place.empty()) return std::nullopt;
  RemoveLeftRemovals(place);
  struct stat st;
  if (::lstat(place.c_str(), &st) != 0) {
    // A name too long for a record is no record; making one fails later with its own message.
    if (errno == ENOENT || errno == ENAMETOOLONG) return std::nullopt;
    throw IoError(errno, place);
  }
  if (!IsOurs(st) || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
    throw BackupError(place + " ist kein Protokoll eines Updates dieses Programms");
  }
  UnfinishedUpdate unfinished;
  if (S_ISLNK(st.st_mode)) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(place, error);
    if (error) throw IoError(error.value(), place);
    unfinished.backup_dir = target.string();
  } else {
    unfinished.backup_dir = place;
  }
  unfinished.when = WhenWritten(unfinished.backup_dir);
  return unfinished;
}

void LinkRecordPlace(const std::string& place, const std::string& backup_dir) {
  if (::symlink(RealPathOrAsGiven(backup_dir).c_str(), place.c_str()) != 0)
    throw IoError(errno, place);
  SyncFolder(FolderOf(place));
}

void RemoveRecord(const std::string& place) {
  struct stat st;
  if (::lstat(place.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw IoError(errno, place);
  }
  if (S_ISDIR(st.st_mode)) {
    // Renamed away in one step, the record is gone for every later start. Its kept versions
    // are the old files the update replaced: giving their space back takes time that the run
    // need not wait for, so a program of its own removes them.
    const std::string removal = place + kRemoval + std::to_string(::getpid());
    if (::rename(place.c_str(), removal.c_str()) != 0) throw IoError(errno, place);
    SyncFolder(FolderOf(place));
    if (!platform::StartProgram("/bin/rm", {"-rf", "--", removal}).started) RemoveTree(removal);
  } else {
    if (::unlink(place.c_str()) != 0) throw IoError(errno, place);
    SyncFolder(FolderOf(place));
  }
}

}  // namespace setup::backup
