// Flushes finished files in a thread of its own, so that the disk writes one group of installed
// files while the next one is copied.
//
// Each finished file is added with its open descriptor and gets a number. The thread flushes,
// in rounds, every file added since its last round, and only those: never the whole file
// system, which would also wait for every other program's data. A round first starts the
// writeback of all its files and then flushes them from a few threads at once, so that the file
// system commits them together instead of once per file. A round starts once enough files or
// bytes wait, or when somebody waits for it. WaitFor blocks until the rounds have covered a
// range of files and tells whether all of them succeeded; FlushError then tells which failed.
// Where no thread can be started, or the environment flushes inline (Env::FlushesInline), WaitFor
// flushes in the calling thread instead.
//
// Between rounds the thread also starts the writeback of the file being copied, part by part,
// so that the disk is busy from the start of a large file and not only from its end, and of
// each large file as soon as it is added.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/unique_fd.h"

namespace setup::platform {

// Flushes the open file `fd` of `env` to the disk (fsync through the environment): 0, or -1 with
// errno set. What a flush is unless a test stands in for the disk.
inline int SyncFile(Env& env, int fd) { return env.Sync(fd); }

// Flushes the open files `fds` of `env` with `flush` (SyncFile, say), several at once from a few
// threads, after starting the writeback of all of them, so that the file system can commit them
// together. Returns the errno of each flush (0 for success; EBADF for a descriptor of -1).
std::vector<int> FlushTogether(Env& env, const std::vector<int>& fds,
                               const std::function<int(int fd)>& flush);

class BackgroundSync {
 public:
  // How a round flushes the open file `fd`: 0, or -1 with errno set.
  using FlushFile = std::function<int(int fd)>;

  // Flushes files of `env`. A round starts when `round_files` files wait, or enough bytes, or
  // somebody waits. `flush_file` is SyncFile in `env` (what an empty one stands for) but where a
  // test makes the disk slow or failing.
  BackgroundSync(Env& env, std::size_t round_files, FlushFile flush_file = {});
  // Waits for a round under way, then ends the thread.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Adds the finished file open as `fd`; returns its number, counted from 1. `fd` must stay
  // open until a WaitFor has covered the file or this object is gone.
  std::uint64_t Add(int fd);

  // Waits until every file numbered up to `last` is flushed. True when the flush of each file
  // numbered `first` to `last` succeeded; false when one failed (a write error the file system
  // reported), and FlushError tells which. `first` must not be greater than `last`.
  // While it waits, `while_waiting` (if any) is called about every 10 ms, in the caller's
  // thread, so that a program with windows keeps them drawn and answered.
  bool WaitFor(std::uint64_t first, std::uint64_t last,
               const std::function<void()>& while_waiting = {});

  // The file numbered `number` is no longer wanted (it was removed): unless a round has taken
  // it already, it is not flushed, and counts as flushed. Its descriptor must stay open all the
  // same, until a WaitFor has covered it.
  void Drop(std::uint64_t number);

  // The number up to which every file is flushed now, without waiting.
  std::uint64_t SyncedThrough();

  // The errno of the failed flush of the file numbered `number`, once a round has covered it;
  // 0 when it succeeded. The flush is not repeated: after a failure, a second fsync of the same
  // file may report success although its data is lost.
  int FlushError(std::uint64_t number);

  // Asks for the writeback of `length` bytes from `offset` of the file open as `fd` to start
  // soon; only a hint, nothing waits for it. `fd` may be closed at once.
  void StartWriteback(int fd, off_t offset, off_t length);

 private:
  struct Added {
    std::uint64_t number;
    int fd;  // -1 when it could not be examined
    off_t size;
    bool dropped = false;
    bool early_writeback = false;  // a large file whose writeback the thread is to start
  };

  struct Writeback {
    UniqueFd fd;  // a duplicate of the caller's
    off_t offset;
    off_t length;
  };

  // Starts the thread unless that was tried already.
  void StartThreadLocked();
  void Run();
  // Flushes every file of `files`, several at once; returns the errno of each (0 for success).
  std::vector<int> Flush(const std::vector<Added>& files) const;
  // One round in the calling thread, with the lock held on entry and on return.
  void RoundLocked(std::unique_lock<std::mutex>& lock);

  Env& env_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t round_files_;
  const FlushFile flush_file_;
  std::int64_t pending_bytes_ = 0;
  int waiting_ = 0;                      // callers of WaitFor
  std::vector<Added> pending_;           // added and not yet taken by a round
  std::vector<Writeback> writebacks_;    // asked for and not yet started
  std::uint64_t added_ = 0;              // the number of the last file added
  std::uint64_t synced_ = 0;             // every file up to this number is flushed
  std::map<std::uint64_t, int> failed_;  // the errno of each file whose flush failed
  bool stopping_ = false;
  std::thread thread_;
  bool thread_tried_ = false;
};

}  // namespace setup::platform
