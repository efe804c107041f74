#include "platform/replacement_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/interruption.h"
#include "platform/io_error.h"

namespace setup::platform {
namespace {

// A sync waits for the disk once for all files; more files per sync save little once there are
// a few dozen, and the bytes waiting are bounded so that one sync never has much to write.
constexpr std::int64_t kMaxWaitingBytes = 32 << 20;

struct WaitingFile {
  UniqueFd fd;
  std::string temporary;
  int slot = -1;  // its registration for removal on a signal
  std::string target;
  dev_t file_system = 0;
};

struct FileSystem {
  std::string folder;  // a folder on it, for messages
  UniqueFd fd;         // that folder, open: what syncfs needs
};

struct Batch {
  std::vector<WaitingFile> waiting;
  std::int64_t waiting_bytes = 0;
  // Every file system the batch renamed files on: the last sync makes the renames durable.
  std::map<dev_t, FileSystem> renamed_on;
};

Batch* running = nullptr;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the data of every file in `files` to disk: one sync per file system. When a sync
// fails, each file is flushed on its own to tell which ones failed. Returns, per file, 0 or the
// errno of its flush.
std::vector<int> Flush(const std::vector<WaitingFile>& files) {
  std::vector<int> errors(files.size(), 0);
  std::set<dev_t> synced;
  bool all_synced = true;
  for (const WaitingFile& file : files) {
    if (synced.insert(file.file_system).second && ::syncfs(file.fd.get()) != 0) {
      all_synced = false;
    }
  }
  if (all_synced) return errors;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::fsync(files[i].fd.get()) != 0) errors[i] = errno;
  }
  return errors;
}

// Renames every waiting file over its target, after flushing them all. A file that cannot be
// flushed or renamed is removed and its target stays as it was; the first such failure is
// thrown once the others are in place.
void PutInPlace(Batch& batch) {
  if (batch.waiting.empty()) return;
  std::vector<WaitingFile> files = std::move(batch.waiting);
  batch.waiting.clear();
  batch.waiting_bytes = 0;
  const std::vector<int> errors = Flush(files);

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
  if (first_error != 0) throw IoError(first_error, failed_target);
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

ReplacementBatch::ReplacementBatch() {
  if (running == nullptr) {
    running = new Batch;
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
    PutInPlace(*running);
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
  if (running != nullptr) PutInPlace(*running);
}

bool HandToBatch(UniqueFd& fd, std::string& temporary, int& slot, const std::string& target) {
  // A file that a signal would not remove is put in place at once, never left waiting.
  if (running == nullptr || slot < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !folder_index::AddedPending(target)) return false;
  running->waiting.push_back(
      WaitingFile{std::move(fd), std::move(temporary), std::exchange(slot, -1), target, st.st_dev});
  temporary.clear();
  running->waiting_bytes += st.st_size;
  if (running->waiting.size() >= kMaxWaitingReplacements ||
      running->waiting_bytes >= kMaxWaitingBytes) {
    PutInPlace(*running);
  }
  return true;
}

}  // namespace setup::platform
