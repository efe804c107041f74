#include "platform/replacement_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/background_sync.h"
#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/interruption.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::platform {
namespace {

struct WaitingFile {
  UniqueFd fd;
  // The folder of the temporary file and its target, held (held_folder.h): the rename is made
  // in it, whatever has become of the names on its way since.
  UniqueFd folder;
  std::string temporary;  // empty once a later replacement of the same target superseded it
  int slot = -1;          // its registration for removal on a signal
  std::string target;
  std::uint64_t number = 0;  // in the batch's background sync
};

// Every waiting file is an open file, and its folder another; the batch keeps no more than a
// quarter of what the process may open, so at most half of it is the batch's.
std::size_t Capacity() {
  rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  return static_cast<std::size_t>(
      std::clamp<rlim_t>(limit.rlim_cur / 4, 1, kMaxWaitingReplacements));
}

}  // namespace

namespace replacement_batch {

struct Batch {
  Batch(Env& env, std::function<int(int)> flush_file)
      : sync(env, (capacity + 1) / 2, std::move(flush_file)) {}

  std::size_t capacity = Capacity();
  std::function<void()> while_waiting;
  std::vector<WaitingFile> waiting;
  // Every folder whose entries the batch changed: flushed when it finishes.
  std::set<std::string> changed_folders;
  // A failure to put files in place that could not be thrown when it happened.
  std::optional<IoError> kept_error;
  // Flushes the waiting files while the next ones are copied. Declared last, so that its thread
  // has ended before the waiting files are closed.
  // A round starts when half the batch waits, so that the next half is copied meanwhile.
  BackgroundSync sync;
};

}  // namespace replacement_batch

namespace {

using replacement_batch::Batch;

// The batch of `run`; none outside a batch.
Batch* Running(const RunState& run) { return run.batch; }

// Waits until the data of every file in `files` is durable: they were flushed in the
// background. Returns, per file, 0 or the errno of its flush.
std::vector<int> Flush(Batch& batch, const std::vector<WaitingFile>& files) {
  std::vector<int> errors(files.size(), 0);
  if (batch.sync.WaitFor(files.front().number, files.back().number, batch.while_waiting)) {
    return errors;
  }
  for (std::size_t i = 0; i < files.size(); ++i) errors[i] = batch.sync.FlushError(files[i].number);
  return errors;
}

// Renames the first `count` waiting files over their targets, after waiting for them to be
// durable. A file that cannot be flushed or renamed is removed and its target stays as it was;
// the first such failure is thrown once the others are in place.
void PutInPlace(RunState& run, Batch& batch, std::size_t count) {
  if (count == 0) return;
  const auto end = batch.waiting.begin() + static_cast<std::ptrdiff_t>(count);
  std::vector<WaitingFile> files(std::make_move_iterator(batch.waiting.begin()),
                                 std::make_move_iterator(end));
  batch.waiting.erase(batch.waiting.begin(), end);
  std::vector<int> errors = Flush(batch, files);
  // What the watcher keeps about these files reaches the disk before any of them is renamed;
  // when it cannot, none is.
  try {
    BeforeReplacementRenames(run);
  } catch (const IoError& error) {
    std::fill(errors.begin(), errors.end(), error.code());
  }

  int first_error = 0;
  std::string failed_target;
  for (std::size_t i = 0; i < files.size(); ++i) {
    WaitingFile& file = files[i];
    // A superseded file has been removed already; its flush only had to end.
    if (file.temporary.empty()) continue;
    int error = errors[i];
    if (error == 0 && run.env.RenameAt(file.folder.get(), NameOf(file.temporary).c_str(),
                                       file.folder.get(), NameOf(file.target).c_str(), 0) != 0) {
      error = errno;
    }
    if (error == 0) {
      ForgetTemporaryFile(file.slot);
      folder_index::Renamed(run, file.temporary, file.target, DT_REG);
      batch.changed_folders.insert(FolderOf(file.target));
    } else {
      run.env.UnlinkAt(file.folder.get(), NameOf(file.temporary).c_str(), 0);
      ForgetTemporaryFile(file.slot);
      // The name stays taken only if the old target is there.
      struct stat st;
      if (run.env.StatAt(file.folder.get(), NameOf(file.target).c_str(), &st,
                         AT_SYMLINK_NOFOLLOW) == 0) {
        folder_index::Added(run, file.target, DT_UNKNOWN);
      } else {
        folder_index::Removed(run, file.target);
      }
      if (first_error == 0) {
        first_error = error;
        failed_target = file.target;
      }
    }
    file.fd.Close();
  }
  AfterReplacementRenames(run);
  if (first_error != 0) throw IoError(first_error, failed_target);
}

void PutAllInPlace(RunState& run, Batch& batch) { PutInPlace(run, batch, batch.waiting.size()); }

void ThrowKeptError(Batch& batch) {
  if (!batch.kept_error) return;
  const IoError error = *batch.kept_error;
  batch.kept_error.reset();
  throw error;
}

// Makes the renames and the other changes of folder entries durable: every changed folder is
// flushed, all of them at once.
void FlushChangedFolders(RunState& run, Batch& batch) {
  const std::set<std::string> folders = std::exchange(batch.changed_folders, {});
  std::vector<UniqueFd> open;
  std::vector<int> fds;
  for (const std::string& folder : folders) {
    open.emplace_back(run.env, run.env.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fds.push_back(open.back().get());
  }
  Env& env = run.env;
  const std::vector<int> errors =
      FlushTogether(env, fds, [&env](int fd) { return FlushFolder(env, fd); });
  auto folder = folders.begin();
  for (std::size_t i = 0; i < errors.size(); ++i, ++folder) {
    if (errors[i] != 0) throw IoError(errors[i], *folder);
  }
}

// A later replacement of `target` takes the place of one still waiting: the waiting one is
// removed without ever being renamed, so the target stays its old file until the later one is
// put in place, and nobody waits for the disk because a name repeats.
void Supersede(RunState& run, Batch& batch, const std::string& target) {
  for (WaitingFile& file : batch.waiting) {
    if (file.temporary.empty() || file.target != target) continue;
    // Removed before it is unregistered, so that a signal in between finds it still registered.
    run.env.UnlinkAt(file.folder.get(), NameOf(file.temporary).c_str(), 0);
    ForgetTemporaryFile(std::exchange(file.slot, -1));
    file.temporary.clear();
    // Its data need never reach the disk.
    batch.sync.Drop(file.number);
  }
}

}  // namespace

ReplacementWatcher::ReplacementWatcher(RunState& run) : run_(run) { run_.watcher = this; }

ReplacementWatcher::~ReplacementWatcher() {
  if (run_.watcher == this) run_.watcher = nullptr;
}

void BeforeReplacementRenames(RunState& run) {
  if (run.watcher != nullptr) run.watcher->BeforeRenames();
}

void AfterReplacementRenames(RunState& run) noexcept {
  if (run.watcher != nullptr) run.watcher->AfterRenames();
}

bool IsWaitingReplacement(RunState& run, const std::string& target) {
  const Batch* running = Running(run);
  if (running == nullptr) return false;
  return std::any_of(running->waiting.begin(), running->waiting.end(),
                     [&target](const WaitingFile& file) {
                       return !file.temporary.empty() && file.target == target;
                     });
}

ReplacementBatch::ReplacementBatch(RunState& run, std::function<void()> while_waiting,
                                   std::function<int(int fd)> flush_file)
    : run_(run), folder_index_(run) {
  if (run_.batch == nullptr) {
    run_.batch = new Batch(run_.env, std::move(flush_file));
    run_.batch->while_waiting = std::move(while_waiting);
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
  delete run_.batch;
  run_.batch = nullptr;
}

void ReplacementBatch::Finish() {
  Batch* running = run_.batch;
  if (!owner_ || running == nullptr) return;
  try {
    PutAllInPlace(run_, *running);
    ThrowKeptError(*running);
  } catch (const IoError&) {
    try {
      FlushChangedFolders(run_, *running);
    } catch (const IoError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  FlushChangedFolders(run_, *running);
}

void PutWaitingReplacementsInPlace(RunState& run) {
  if (Batch* running = Running(run); running != nullptr) PutAllInPlace(run, *running);
}

void PutWaitingReplacementsInPlaceBeforeAQuestion(RunState& run) noexcept {
  Batch* running = Running(run);
  if (running == nullptr) return;
  try {
    PutAllInPlace(run, *running);
  } catch (const IoError& error) {
    if (!running->kept_error) running->kept_error = error;
  }
}

void FolderEntriesChanged(RunState& run, const std::string& folder) {
  if (Batch* running = Running(run); running != nullptr) {
    running->changed_folders.insert(folder);
    return;
  }
  UniqueFd fd(run.env, run.env.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) FlushFolder(run.env, fd.get());
}

void StartWriteback(RunState& run, int fd, off_t offset, off_t length) {
  if (Batch* running = Running(run); running != nullptr)
    running->sync.StartWriteback(fd, offset, length);
}

bool HandToBatch(RunState& run, UniqueFd& fd, UniqueFd& folder, std::string& temporary, int& slot,
                 const std::string& target) {
  // A file that a signal would not remove is put in place at once, never left waiting.
  Batch* running = Running(run);
  if (running == nullptr || slot < 0) return false;
  if (!folder_index::AddedPending(run, target)) return false;
  Supersede(run, *running, target);
  const std::uint64_t number = running->sync.Add(fd.get());
  running->waiting.push_back(WaitingFile{std::move(fd), std::move(folder), std::move(temporary),
                                         std::exchange(slot, -1), target, number});
  temporary.clear();
  ThrowKeptError(*running);
  // The files synced meanwhile go in place without waiting; only a batch that keeps as many
  // files as it may waits for the disk.
  std::vector<WaitingFile>& waiting = running->waiting;
  if (waiting.size() >= running->capacity) {
    PutAllInPlace(run, *running);
  } else {
    const std::uint64_t synced = running->sync.SyncedThrough();
    std::size_t count = 0;
    while (count < waiting.size() && waiting[count].number <= synced) ++count;
    PutInPlace(run, *running, count);
  }
  return true;
}

}  // namespace setup::platform
