#include "platform/background_sync.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace setup::platform {
namespace {

// A round waits for a commit of the file system's journal, which holds up the installer's own
// creates and renames meanwhile; so a round starts only once a fair amount waits, or when
// somebody waits for it.
constexpr std::int64_t kRoundBytes = 16 << 20;

// How often a caller that waits for a round gets its turn.
constexpr std::chrono::milliseconds kWaitingStep{10};

}  // namespace

BackgroundSync::~BackgroundSync() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t BackgroundSync::Add(int fd) {
  // A file that cannot be examined goes in all the same, as one whose sync failed, so that the
  // caller flushes it on its own.
  struct stat st = {};
  if (::fstat(fd, &st) != 0) fd = -1;

  std::unique_lock<std::mutex> lock(mutex_);
  StartThreadLocked();
  const std::uint64_t number = ++added_;
  pending_.push_back(Added{number, st.st_dev, fd});
  pending_bytes_ += st.st_size;
  lock.unlock();
  changed_.notify_all();
  return number;
}

void BackgroundSync::StartWriteback(int fd, off_t offset, off_t length) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  StartThreadLocked();
  // Without a thread the hint would cost the caller the time it is meant to save.
  if (!thread_.joinable()) return;
  writebacks_.push_back(Writeback{std::move(copy), offset, length});
  lock.unlock();
  changed_.notify_all();
}

void BackgroundSync::StartThreadLocked() {
  if (thread_tried_) return;
  thread_tried_ = true;
  // The thread takes no signal: the installer's handlers run on the thread that copies.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    thread_ = std::thread(&BackgroundSync::Run, this);
  } catch (const std::system_error&) {
    // WaitFor syncs in the caller's thread.
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool BackgroundSync::WaitFor(std::uint64_t first, std::uint64_t last,
                             const std::function<void()>& while_waiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (thread_.joinable()) {
    ++waiting_;
    changed_.notify_all();
    while (!changed_.wait_for(lock, kWaitingStep, [&] { return synced_ >= last; })) {
      if (!while_waiting) continue;
      lock.unlock();
      while_waiting();
      lock.lock();
    }
    --waiting_;
  } else {
    while (synced_ < last && !pending_.empty()) RoundLocked(lock);
  }
  return synced_ >= last && failed_through_ < first;
}

std::uint64_t BackgroundSync::SyncedThrough() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return synced_;
}

void BackgroundSync::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto round_due = [&] {
      return !pending_.empty() &&
             (waiting_ > 0 || pending_bytes_ >= kRoundBytes || pending_.size() >= round_files_);
    };
    changed_.wait(lock, [&] { return stopping_ || round_due() || !writebacks_.empty(); });
    // Files still pending at the end belong to a batch that was cut short: nobody waits.
    if (stopping_) return;
    if (round_due()) {
      RoundLocked(lock);
      continue;
    }
    std::vector<Writeback> writebacks = std::exchange(writebacks_, {});
    lock.unlock();
    for (const Writeback& writeback : writebacks) {
      ::sync_file_range(writeback.fd.get(), writeback.offset, writeback.length,
                        SYNC_FILE_RANGE_WRITE);
    }
    writebacks.clear();  // closes the duplicates
    lock.lock();
  }
}

void BackgroundSync::RoundLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<Added> files = std::exchange(pending_, {});
  pending_bytes_ = 0;
  lock.unlock();
  const bool synced = Sync(files);
  const std::uint64_t last = files.back().number;
  lock.lock();
  synced_ = last;
  if (!synced) failed_through_ = last;
  changed_.notify_all();
}

bool BackgroundSync::Sync(const std::vector<Added>& files) const {
  bool synced = true;
  std::vector<dev_t> done;
  for (const Added& file : files) {
    if (file.fd < 0) {
      synced = false;
      continue;
    }
    if (std::find(done.begin(), done.end(), file.file_system) != done.end()) continue;
    done.push_back(file.file_system);
    if (sync_file_system_(file.fd) != 0) synced = false;
  }
  return synced;
}

}  // namespace setup::platform
