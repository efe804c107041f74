// Syncs the file systems of finished files in a thread of its own, so that the disk writes one
// group of installed files while the next one is copied.
//
// Each finished file is added with its open descriptor and gets a number. The thread syncs, in
// rounds, the file system of every file added since its last round; a round that starts after a
// file was added makes that file durable. A round starts once enough files or bytes wait, or
// when somebody waits for it. WaitFor blocks until the rounds have covered a range
// of files and tells whether all of them succeeded. Where no thread can be started, WaitFor
// syncs in the calling thread instead.
//
// Between rounds the thread also starts the writeback of the file being copied, part by part,
// so that the disk is busy from the start of a large file and not only from its end.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace setup::platform {

class BackgroundSync {
 public:
  // How a round syncs the file system of the open file `fd`: 0, or -1 with errno set.
  using SyncFileSystem = std::function<int(int fd)>;

  // A round starts when `round_files` files wait, or enough bytes, or somebody waits.
  // `sync_file_system` is ::syncfs but where a test makes the disk slow or failing.
  explicit BackgroundSync(std::size_t round_files, SyncFileSystem sync_file_system = ::syncfs)
      : round_files_(round_files), sync_file_system_(std::move(sync_file_system)) {}
  // Waits for a round under way, then ends the thread.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Adds the finished file open as `fd`; returns its number, counted from 1. `fd` must stay
  // open until a WaitFor has covered the file or this object is gone.
  std::uint64_t Add(int fd);

  // Waits until every file numbered up to `last` is synced. True when each round that covered
  // files numbered `first` to `last` succeeded; false when one failed (a write error the file
  // system reported), and the caller must find out file by file which data is lost.
  // While it waits, `while_waiting` (if any) is called about every 10 ms, in the caller's
  // thread, so that a program with windows keeps them drawn and answered.
  bool WaitFor(std::uint64_t first, std::uint64_t last,
               const std::function<void()>& while_waiting = {});

  // The number up to which every file is synced now, without waiting.
  std::uint64_t SyncedThrough();

  // Asks for the writeback of `length` bytes from `offset` of the file open as `fd` to start
  // soon; only a hint, nothing waits for it. `fd` may be closed at once.
  void StartWriteback(int fd, off_t offset, off_t length);

 private:
  struct Added {
    std::uint64_t number;
    dev_t file_system;
    int fd;  // -1 when it could not be examined
  };

  struct Writeback {
    UniqueFd fd;  // a duplicate of the caller's
    off_t offset;
    off_t length;
  };

  // Starts the thread unless that was tried already.
  void StartThreadLocked();
  void Run();
  // Syncs every file system of `files` once, through its first (earliest opened) file, so that a
  // write error since that file was opened is reported. True when every sync succeeded.
  bool Sync(const std::vector<Added>& files) const;
  // One round in the calling thread, with the lock held on entry and on return.
  void RoundLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t round_files_;
  const SyncFileSystem sync_file_system_;
  std::int64_t pending_bytes_ = 0;
  int waiting_ = 0;                    // callers of WaitFor
  std::vector<Added> pending_;         // added and not yet taken by a round
  std::vector<Writeback> writebacks_;  // asked for and not yet started
  std::uint64_t added_ = 0;            // the number of the last file added
  std::uint64_t synced_ = 0;           // every file up to this number is synced
  std::uint64_t failed_through_ = 0;   // the last file of the latest round that failed
  bool stopping_ = false;
  std::thread thread_;
  bool thread_tried_ = false;
};

}  // namespace setup::platform
