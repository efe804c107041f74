#include "platform/background_sync.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/env.h"

namespace setup::platform {
namespace {

// A round waits for a commit of the file system's journal, which holds up the installer's own
// creates and renames meanwhile; so a round starts only once a fair amount waits, or when
// somebody waits for it.
constexpr std::int64_t kRoundBytes = 16 << 20;

// How many flushes a round has in flight at once. A flush waits for the disk, not for a
// processor, so there may be many more than cores: the flushes in flight together end in one
// commit of the file system's journal, and each commit costs the disk a cache flush. Measured
// with 1,000 files of 1 KiB: one at a time took several times as long as 4, 4 clearly longer
// than 16; 32 to 128 gained nothing over 16 beyond the noise.
constexpr std::size_t kFlushesInFlight = 16;

// A finished file at least this large has its writeback started as soon as it is added, not
// only when its round begins, so that the disk writes it while the next files are copied.
// Smaller files gain nothing from it: a round starts their writeback together, and the disk
// takes them in fewer, larger writes. Measured with 1,000 files of 256 KiB: about 0.89 of the
// time of `cp -r` followed by `sync`, against 0.96 without.
constexpr off_t kEarlyWritebackBytes = 64 << 10;

// How often a caller that waits for a round gets its turn.
constexpr std::chrono::milliseconds kWaitingStep{10};

}  // namespace

std::vector<int> FlushTogether(Env& env, const std::vector<int>& fds,
                               const std::function<int(int fd)>& flush) {
  std::vector<int> errors(fds.size(), 0);
  // The writeback of every file is under way before the first flush waits, so that the commit
  // this flush waits for takes in the others' blocks too.
  for (const int fd : fds) {
    if (fd >= 0) env.StartWriteBack(fd, 0, 0);
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < fds.size(); i = next++) {
      if (fds[i] < 0) {
        errors[i] = EBADF;
      } else if (flush(fds[i]) != 0) {
        errors[i] = errno != 0 ? errno : EIO;
      }
    }
  };
  std::vector<std::thread> helpers;
  {
    // The helpers take no signal: the installer's handlers run on the thread that copies.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    const std::size_t count = env.FlushesInline() ? 1 : std::min(kFlushesInFlight, fds.size());
    try {
      for (std::size_t i = 1; i < count; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer flushes in flight; the calling thread does the rest.
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return errors;
}

BackgroundSync::BackgroundSync(Env& env, std::size_t round_files, FlushFile flush_file)
    : env_(env),
      round_files_(round_files),
      flush_file_(flush_file ? std::move(flush_file)
                             : [&env](int fd) { return SyncFile(env, fd); }) {}

BackgroundSync::~BackgroundSync() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t BackgroundSync::Add(int fd) {
  // A file that cannot be examined goes in all the same, as one whose flush failed.
  struct stat st = {};
  if (env_.FdStat(fd, &st) != 0) fd = -1;

  std::unique_lock<std::mutex> lock(mutex_);
  StartThreadLocked();
  const std::uint64_t number = ++added_;
  const bool early_writeback = fd >= 0 && st.st_size >= kEarlyWritebackBytes;
  pending_.push_back(Added{number, fd, st.st_size, false, early_writeback});
  pending_bytes_ += st.st_size;
  lock.unlock();
  changed_.notify_all();
  return number;
}

void BackgroundSync::StartWriteback(int fd, off_t offset, off_t length) {
  UniqueFd copy(env_, env_.DuplicateFd(fd));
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
  // WaitFor flushes in the caller's thread.
  if (env_.FlushesInline()) return;
  // The thread takes no signal: the installer's handlers run on the thread that copies.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    thread_ = std::thread(&BackgroundSync::Run, this);
  } catch (const std::system_error&) {
    // WaitFor flushes in the caller's thread.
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
  return synced_ >= last && failed_.lower_bound(first) == failed_.upper_bound(last);
}

int BackgroundSync::FlushError(std::uint64_t number) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = failed_.find(number);
  return it == failed_.end() ? 0 : it->second;
}

void BackgroundSync::Drop(std::uint64_t number) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Added& file : pending_) {
    if (file.number != number || file.dropped) continue;
    file.dropped = true;
    pending_bytes_ -= file.size;
  }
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
    const auto writeback_due = [&] {
      return !writebacks_.empty() ||
             std::any_of(pending_.begin(), pending_.end(),
                         [](const Added& file) { return file.early_writeback; });
    };
    changed_.wait(lock, [&] { return stopping_ || round_due() || writeback_due(); });
    // Files still pending at the end belong to a batch that was cut short: nobody waits.
    if (stopping_) return;
    if (round_due()) {
      RoundLocked(lock);
      continue;
    }
    std::vector<Writeback> writebacks = std::exchange(writebacks_, {});
    // The descriptors of pending files stay open until a round has covered them, and only
    // this thread runs the rounds.
    std::vector<int> finished;
    for (Added& file : pending_) {
      if (file.early_writeback && !file.dropped) finished.push_back(file.fd);
      file.early_writeback = false;
    }
    lock.unlock();
    for (const Writeback& writeback : writebacks) {
      env_.StartWriteBack(writeback.fd.get(), writeback.offset, writeback.length);
    }
    writebacks.clear();  // closes the duplicates
    for (const int fd : finished) env_.StartWriteBack(fd, 0, 0);
    lock.lock();
  }
}

void BackgroundSync::RoundLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<Added> files = std::exchange(pending_, {});
  pending_bytes_ = 0;
  lock.unlock();
  const std::vector<int> errors = Flush(files);
  lock.lock();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (errors[i] != 0) failed_[files[i].number] = errors[i];
  }
  synced_ = files.back().number;
  changed_.notify_all();
}

std::vector<int> BackgroundSync::Flush(const std::vector<Added>& files) const {
  std::vector<int> fds;
  fds.reserve(files.size());
  for (const Added& file : files) {
    if (!file.dropped) fds.push_back(file.fd);
  }
  const std::vector<int> flushed = FlushTogether(env_, fds, flush_file_);
  std::vector<int> errors(files.size(), 0);
  auto error = flushed.begin();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].dropped) errors[i] = *error++;
  }
  return errors;
}

}  // namespace setup::platform
