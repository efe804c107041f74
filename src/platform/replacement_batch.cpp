#include "platform/replacement_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/background_sync.h"
#include "platform/interruption.h"
#include "platform/io_error.h"
#include "platform/paths.h"

namespace setup::platform {
namespace {

struct WaitingFile {
  UniqueFd fd;
  std::string temporary;
  int slot = -1;  // its registration for removal on a signal
  std::string target;
  dev_t file_system = 0;
  std::uint64_t number = 0;  // in the batch's background sync
};

struct FileSystem {
  std::string folder;  // a folder on it, for messages
  UniqueFd fd;         // that folder, open: what syncfs needs
};

// Every waiting file is an open file; the batch keeps no more than a quarter of what the
// process may open.
std::size_t Capacity() {
  rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  return static_cast<std::size_t>(
      std::clamp<rlim_t>(limit.rlim_cur / 4, 1, kMaxWaitingReplacements));
}

struct Batch {
  std::size_t capacity = Capacity();
  std::function<void()> while_waiting;
  std::vector<WaitingFile> waiting;
  // Every file system the batch renamed files on: the last sync makes the renames durable.
  std::map<dev_t, FileSystem> renamed_on;
  // A failure to put files in place that could not be thrown when it happened.
  std::optional<IoError> kept_error;
  // Syncs the waiting files while the next ones are copied. Declared last, so that its thread
  // has ended before the waiting files are closed.
  // A round starts when half the batch waits, so that the next half is copied meanwhile.
  BackgroundSync sync{(capacity + 1) / 2};
};

Batch* running = nullptr;
ReplacementWatcher* watcher = nullptr;

// Makes the data of every file in `files` durable: they were synced in the background, and
// when a sync reported a write error, each file is flushed on its own to tell which ones failed.
// Returns, per file, 0 or the errno of its flush.
std::vector<int> Flush(Batch& batch, const std::vector<WaitingFile>& files) {
  std::vector<int> errors(files.size(), 0);
  if (batch.sync.WaitFor(files.front().number, files.back().number, batch.while_waiting)) {
    return errors;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::fsync(files[i].fd.get()) != 0) errors[i] = errno;
  }
  return errors;
}

// Renames the first `count` waiting files over their targets, after waiting for them to be
// durable. A file that cannot be flushed or renamed is removed and its target stays as it was;
// the first such failure is thrown once the others are in place.
void PutInPlace(Batch& batch, std::size_t count) {
  if (count == 0) return;
  const auto end = batch.waiting.begin() + static_cast<std::ptrdiff_t>(count);
  std::vector<WaitingFile> files(std::make_move_iterator(batch.waiting.begin()),
                                 std::make_move_iterator(end));
  batch.waiting.erase(batch.waiting.begin(), end);
  std::vector<int> errors = Flush(batch, files);
  // What the watcher keeps about these files reaches the disk before any of them is renamed;
  // when it cannot, none is.
  try {
    BeforeReplacementRenames();
  } catch (const IoError& error) {
    std::fill(errors.begin(), errors.end(), error.code());
  }

  int first_error = 0;
  std::string failed_target;
  for (std::size_t i = 0; i < files.size(); ++i) {
    WaitingFile& file = files[i];
    int error = errors[i];
    if (error == 0 && ::rename(file.temporary.c_str(), file.target.c_str()) != 0) error = errno;
    if (error == 0) {
      ForgetTemporaryFile(file.slot);
      folder_index::Renamed(file.temporary, file.target, DT_REG);
      if (!batch.renamed_on.contains(file.file_system)) {
        const std::string folder = FolderOf(file.target);
        batch.renamed_on.emplace(
            file.file_system,
            FileSystem{folder,
                       UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))});
      }
    } else {
      ::unlink(file.temporary.c_str());
      ForgetTemporaryFile(file.slot);
      // The name stays taken only if the old target is there.
      struct stat st;
      if (::lstat(file.target.c_str(), &st) == 0) {
        folder_index::Added(file.target, DT_UNKNOWN);
      } else {
        folder_index::Removed(file.target);
      }
      if (first_error == 0) {
        first_error = error;
        failed_target = file.target;
      }
    }
    file.fd.Close();
  }
  AfterReplacementRenames();
  if (first_error != 0) throw IoError(first_error, failed_target);
}

void PutAllInPlace(Batch& batch) { PutInPlace(batch, batch.waiting.size()); }

void ThrowKeptError(Batch& batch) {
  if (!batch.kept_error) return;
  const IoError error = *batch.kept_error;
  batch.kept_error.reset();
  throw error;
}

// Makes the renames durable: one sync per file system they happened on.
void SyncRenames(Batch& batch) {
  std::map<dev_t, FileSystem> renamed_on = std::move(batch.renamed_on);
  batch.renamed_on.clear();
  for (auto& [device, file_system] : renamed_on) {
    if (!file_system.fd.valid() || ::syncfs(file_system.fd.get()) != 0) {
      throw IoError(file_system.fd.valid() ? errno : EIO, file_system.folder);
    }
  }
}

}  // namespace

ReplacementWatcher::ReplacementWatcher() { watcher = this; }

ReplacementWatcher::~ReplacementWatcher() {
  if (watcher == this) watcher = nullptr;
}

void BeforeReplacementRenames() {
  if (watcher != nullptr) watcher->BeforeRenames();
}

void AfterReplacementRenames() noexcept {
  if (watcher != nullptr) watcher->AfterRenames();
}

bool IsWaitingReplacement(const std::string& target) {
  if (running == nullptr) return false;
  return std::any_of(running->waiting.begin(), running->waiting.end(),
                     [&target](const WaitingFile& file) { return file.target == target; });
}

ReplacementBatch::ReplacementBatch(std::function<void()> while_waiting) {
  if (running == nullptr) {
    running = new Batch;
    running->while_waiting = std::move(while_waiting);
    owner_ = true;
  }
}

ReplacementBatch::~ReplacementBatch() {
  if (!owner_) return;
  try {
    Finish();
  } catch (const IoError&) {
    // The batch ends because of an earlier error, which is what gets reported.
  }
  delete running;
  running = nullptr;
}

void ReplacementBatch::Finish() {
  if (!owner_ || running == nullptr) return;
  try {
    PutAllInPlace(*running);
    ThrowKeptError(*running);
  } catch (const IoError&) {
    try {
      SyncRenames(*running);
    } catch (const IoError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  SyncRenames(*running);
}

void PutWaitingReplacementsInPlace() {
  if (running != nullptr) PutAllInPlace(*running);
}

void PutWaitingReplacementsInPlaceBeforeAQuestion() noexcept {
  if (running == nullptr) return;
  try {
    PutAllInPlace(*running);
  } catch (const IoError& error) {
    if (!running->kept_error) running->kept_error = error;
  }
}

void StartWriteback(int fd, off_t offset, off_t length) {
  if (running != nullptr) running->sync.StartWriteback(fd, offset, length);
}

bool HandToBatch(UniqueFd& fd, std::string& temporary, int& slot, const std::string& target) {
  // A file that a signal would not remove is put in place at once, never left waiting.
  if (running == nullptr || slot < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !folder_index::AddedPending(target)) return false;
  const std::uint64_t number = running->sync.Add(fd.get());
  running->waiting.push_back(WaitingFile{std::move(fd), std::move(temporary),
                                         std::exchange(slot, -1), target, st.st_dev, number});
  temporary.clear();
  ThrowKeptError(*running);
  // The files synced meanwhile go in place without waiting; only a batch that keeps as many
  // files as it may waits for the disk.
  std::vector<WaitingFile>& waiting = running->waiting;
  if (waiting.size() >= running->capacity) {
    PutAllInPlace(*running);
  } else {
    const std::uint64_t synced = running->sync.SyncedThrough();
    std::size_t count = 0;
    while (count < waiting.size() && waiting[count].number <= synced) ++count;
    PutInPlace(*running, count);
  }
  return true;
}

}  // namespace setup::platform
