#include "backup/record_place.h"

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

namespace setup::backup {
namespace {

using platform::IoError;

// A record that is being removed goes by this name until it is gone.
std::string RemovalNameOf(const std::string& place) { return place + ".entfernen"; }

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  return real ? std::string(real.get()) : path;
}

// Removes the tree `path` without following a link in it. Throws IoError.
void RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throw IoError(error.value(), path);
}

// Only root or the user running the program may have made the record, and nobody else may
// change it: anyone else could plant a journal that a restore as root would carry out.
bool IsOurs(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
         (S_ISLNK(st.st_mode) || (st.st_mode & 022) == 0);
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
  const std::string real = RealPath(target_dir.empty() ? "/" : target_dir);
  if (real == "/") return "";
  return FolderOf(real) + (FolderOf(real) == "/" ? "." : "/.") + platform::NameOf(real) +
         ".unvollendetes-update";
}

std::optional<UnfinishedUpdate> FindUnfinishedUpdate(const std::string& target_dir) {
  const std::string place = RecordPlaceOf(target_dir);
  if (place.empty()) return std::nullopt;
  struct stat st;
  const std::string removal = RemovalNameOf(place);
  if (::lstat(removal.c_str(), &st) == 0) {
    if (!IsOurs(st)) throw BackupError(removal + " gehört nicht zu diesem Programm");
    RemoveTree(removal);
    SyncFolder(FolderOf(place));
  }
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
  if (::symlink(RealPath(backup_dir).c_str(), place.c_str()) != 0) throw IoError(errno, place);
  SyncFolder(FolderOf(place));
}

void RemoveRecord(const std::string& place) {
  struct stat st;
  if (::lstat(place.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw IoError(errno, place);
  }
  if (S_ISDIR(st.st_mode)) {
    const std::string removal = RemovalNameOf(place);
    RemoveTree(removal);  // what a removal cut short left
    if (::rename(place.c_str(), removal.c_str()) != 0) throw IoError(errno, place);
    SyncFolder(FolderOf(place));
    RemoveTree(removal);
  } else {
    if (::unlink(place.c_str()) != 0) throw IoError(errno, place);
    SyncFolder(FolderOf(place));
  }
}

}  // namespace setup::backup
