#include "backup/backup_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "backup/durable.h"
#include "backup/manifest.h"
#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/real_path.h"
#include "platform/replacement_batch.h"

namespace setup::backup {
namespace {

using platform::IoError;
using platform::RealPathOrAsGiven;

// Why the folder `dir` may not take a backup that the user running the update makes: it
// belongs to another user (root's folders are fine), or others than its owner may write it.
std::optional<std::string> ForeignFolder(platform::Env& env, const std::string& dir) {
  struct stat st;
  if (env.Stat(dir.c_str(), &st) != 0) {
    return "Das Sicherungsverzeichnis " + dir +
           " kann nicht angelegt werden: " + std::strerror(errno);
  }
  if (st.st_uid != env.EffectiveUser() && st.st_uid != 0) {
    return "Das Sicherungsverzeichnis " + dir +
           " gehört einem anderen Benutzer; bitte ein eigenes Verzeichnis angeben";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "Das Sicherungsverzeichnis " + dir +
           " ist auch für andere Benutzer beschreibbar; bitte ein Verzeichnis angeben, das nur "
           "der eigene Benutzer beschreiben kann";
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<BackupRecorder>, std::string> BackupRecorder::Start(
    platform::Env& env, const std::string& dir, const std::string& target_dir) {
  // The update's run has not begun; what the start looks at it looks at in a run of its own.
  platform::RunState run(env);
  // Where the folder is or will be, through symbolic links and from the current directory.
  const std::string absolute =
      dir.front() == '/' ? dir : platform::JoinPath(platform::CurrentDirectory(run), dir);
  const std::string real_dir =
      RealPathOrAsGiven(env, FolderOf(absolute)) + "/" + platform::NameOf(absolute);
  if (platform::IsInsideFolder(RealPathOrAsGiven(env, real_dir),
                               RealPathOrAsGiven(env, target_dir))) {
    return "Das Sicherungsverzeichnis " + dir + " liegt in der Installation " + target_dir +
           "; bitte ein Verzeichnis außerhalb angeben";
  }
  struct stat st;
  if (env.Stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || !FolderIsEmpty(env, dir).value_or(false)) {
      return "Das Sicherungsverzeichnis " + dir +
             " ist nicht leer; bitte ein neues oder leeres Verzeichnis angeben";
    }
  } else if (env.MakeFolderAt(AT_FDCWD, dir.c_str(), 0700) != 0) {
    return "Das Sicherungsverzeichnis " + dir +
           " kann nicht angelegt werden: " + std::strerror(errno);
  }
  // Whoever else may write the folder could plant a link at a name the backup is about to
  // write, during the run or before a restore.
  if (const auto refusal = ForeignFolder(env, dir)) return *refusal;
  std::unique_ptr<BackupRecorder> recorder(
      new BackupRecorder(run, RealPathOrAsGiven(env, dir), target_dir));
  try {
    // The journal comes first and with its header, so that a backup folder that is not empty
    // always says which installation it belongs to; a run killed before the header is written
    // leaves an empty journal, which the restore takes for a backup with nothing to undo.
    const std::string store = recorder->dir_ + "/" + kStoreName;
    const std::string journal = recorder->dir_ + "/" + kJournalName;
    recorder->journal_ = platform::UniqueFd(
        env, env.Open(journal.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600));
    if (!recorder->journal_.valid()) throw IoError(errno, journal);
    JournalRecord header;
    header.type = JournalRecord::Type::Header;
    header.target = target_dir;
    recorder->Append(header);
    recorder->MakeDurable(run);
    if (env.MakeFolderAt(AT_FDCWD, store.c_str(), 0700) != 0) throw IoError(errno, store);
    SyncFolder(run, recorder->dir_);
    SyncFolder(run, FolderOf(recorder->dir_));
  } catch (const IoError& error) {
    return "Das Sicherungsverzeichnis " + dir + " kann nicht beschrieben werden: " + error.what();
  }
  return recorder;
}

BackupRecorder::BackupRecorder(platform::RunState& run, std::string dir, std::string target_dir)
    : env_(run.env), dir_(std::move(dir)), target_dir_(std::move(target_dir)) {
  // Changes name their paths as the platform resolves them: by case, and for a file written
  // through a symbolic link by the link's target.
  for (const std::string& spelling : {target_dir_, platform::ResolvePath(run, target_dir_),
                                      RealPathOrAsGiven(env_, target_dir_)}) {
    if (std::find(target_spellings_.begin(), target_spellings_.end(), spelling) ==
        target_spellings_.end()) {
      target_spellings_.push_back(spelling);
    }
  }
}

std::optional<std::string> BackupRecorder::RelativeIfInside(const std::string& path) const {
  for (const std::string& target : target_spellings_) {
    const std::string prefix = target.empty() || target == "/" ? "/" : target + "/";
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string relative = path.substr(prefix.size());
      // "a/../../x" would climb out; the installer's paths never hold such components.
      for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part(relative.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        start = end + 1;
      }
      return relative;
    }
  }
  return std::nullopt;
}

std::string BackupRecorder::Relative(const std::string& path) const {
  auto relative = RelativeIfInside(path);
  // The installer changes nothing outside the installation; a backup could not restore it.
  if (!relative) throw IoError(EXDEV, path);
  return *relative;
}

void BackupRecorder::CountChange(bool new_path) {
  const std::string journal = dir_ + "/" + kJournalName;
  if (new_path && covered_.size() >= platform::kMaxBackupPaths) {
    throw platform::InputTooLarge::BackupFull(journal, platform::kMaxBackupPaths, "Pfade");
  }
  if (changes_ >= platform::kMaxBackupChanges) {
    throw platform::InputTooLarge::BackupFull(journal, platform::kMaxBackupChanges, "Änderungen");
  }
  ++changes_;
}

void BackupRecorder::Append(const JournalRecord& record) {
  unwritten_ += EncodeRecord(record);
  unwritten_ += '\n';
}

void BackupRecorder::Write() {
  if (unwritten_.empty()) return;
  if (!platform::WriteAll(env_, journal_.get(), unwritten_)) {
    throw IoError(errno, dir_ + "/" + kJournalName);
  }
  unwritten_.clear();
  journal_written_ = true;
}

void BackupRecorder::MakeDurable(platform::RunState& run) {
  Write();
  for (const std::string& copy : unsynced_copies_) SyncFile(run.env, copy);
  unsynced_copies_.clear();
  if (store_changed_) SyncFolder(run, dir_ + "/" + kStoreName);
  store_changed_ = false;
  if (journal_written_ && env_.DataSync(journal_.get()) != 0) {
    throw IoError(errno, dir_ + "/" + kJournalName);
  }
  journal_written_ = false;
}

void BackupRecorder::RecordMissingFolders(platform::RunState& run, const std::string& folder) {
  std::vector<std::string> missing;  // innermost first
  std::string dir = folder;
  for (; RelativeIfInside(dir) && platform::LookUpPath(run, dir).absent; dir = FolderOf(dir)) {
    missing.push_back(dir);
  }
  // Below anything but a folder (a file that an earlier line installed, say) no folder can be
  // made: the change fails, and what is there stays what it is.
  if (RelativeIfInside(dir) && !platform::DirectoryExists(run, dir)) missing.clear();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    JournalRecord record;
    record.change = "folder";
    record.path = Relative(*it);
    CountChange(!covered_.count(record.path));
    if (covered_.insert(record.path).second) record.before = PathState{};
    pending_.push_back(*it);
    Append(record);
  }
}

void BackupRecorder::BeforeFolder(platform::RunState& run, const std::string& folder) {
  RecordMissingFolders(run, folder);
  Write();
}

void BackupRecorder::BeforeFile(platform::RunState& run, std::string_view change,
                                const std::string& path, Keep keep) {
  RecordMissingFolders(run, FolderOf(path));
  JournalRecord record;
  record.change = std::string(change);
  record.path = Relative(path);
  CountChange(!covered_.count(record.path));
  if (!covered_.count(record.path)) {
    auto before = Observe(run.env, path, /*with_digest=*/true);
    if (!before) throw IoError(errno, path);
    if (before->kind == PathState::Kind::File) {
      char name[32];
      std::snprintf(name, sizeof name, "%s/%06d", kStoreName, ++stored_count_);
      const std::string stored = dir_ + "/" + name;
      // Any failure to link (another file system, one without hard links, a limit) leaves a
      // copy to be made.
      const bool linked = keep == Keep::Link &&
                          run.env.LinkAt(AT_FDCWD, path.c_str(), AT_FDCWD, stored.c_str(), 0) == 0;
      if (!linked) {
        before->sha256 = CopyFile(run.env, path, stored, before->mode, /*flush=*/false);
        unsynced_copies_.push_back(stored);
      }
      store_changed_ = true;
      before->stored = name;
      before->stored_by_link = linked;
    }
    record.before = std::move(*before);
    covered_.insert(record.path);
  }
  pending_.push_back(path);
  Append(record);
  // Written now, without waiting for the disk: a killed run leaves the journal naming every
  // path it may have begun to change (and its temporary file beside it).
  Write();
}

void BackupRecorder::ConfirmPath(platform::RunState& run, const std::string& path) {
  JournalRecord record;
  record.type = JournalRecord::Type::Done;
  record.path = Relative(path);
  auto after = Observe(run.env, path, /*with_digest=*/true);
  if (!after) throw IoError(errno, path);
  record.after = std::move(*after);
  Append(record);
}

void BackupRecorder::ConfirmPlaced(platform::RunState& run) {
  // The batch puts its files in place in the order they were handed to it, so the waiting
  // paths are confirmed from the first until one still waits.
  while (!waiting_.empty() && !platform::IsWaitingReplacement(run, waiting_.front())) {
    ConfirmPath(run, waiting_.front());
    waiting_.pop_front();
  }
}

void BackupRecorder::Confirm(platform::RunState& run) {
  ConfirmPlaced(run);
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (platform::IsWaitingReplacement(run, pending_[i])) {
      waiting_.push_back(pending_[i]);
    } else {
      try {
        ConfirmPath(run, pending_[i]);
      } catch (...) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
        throw;
      }
    }
  }
  pending_.clear();
}

void BackupRecorder::Close(platform::RunState& run) {
  Confirm(run);
  MakeDurable(run);
  Manifest manifest = ManifestFromJournal(run, dir_ + "/" + kJournalName);
  manifest.complete = true;
  WriteManifest(run, dir_, manifest);
}

}  // namespace setup::backup
