// An exclusive lock on a folder, so that two runs into the same installation do not interleave:
// a run holds it on the installation from start to end, and the read-modify-write of
// Server.ini and the history lines take it too.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/run_state.h"

namespace setup::platform {

class Env;
struct RunState;

class FolderLock {
 public:
  // Called once, before the lock waits, with the process that holds it where that can be
  // told (nothing otherwise).
  using WaitNotice = std::function<void(std::optional<pid_t> holder)>;

  // Locks the folder `path` (found without regard to case), waiting while another process
  // holds it. The lock is an advisory lock on the folder itself: it leaves no file behind, and
  // the system releases it when the process ends, however it ends. Within one run the lock is
  // taken again freely (it counts), so a run that holds it on the installation can still write
  // a key under it. Where the folder cannot be locked (it cannot be opened, or its file system
  // keeps no such locks for folders, as NFS) the caller goes on without the lock, as every run
  // did before locks were taken.
  //
  // Anybody who can open the folder can lock it, so a hold is waited for only where it may be a
  // run: one of root's, of the folder's owner or of this process's user (or of a holder that
  // cannot be told). A hold of any other user's process is not waited for: `not_waiting` is
  // called with it, and the caller goes on without the lock, as where it cannot be locked.
  FolderLock(RunState& run, std::string_view path, const WaitNotice& before_waiting = {},
             const WaitNotice& not_waiting = {});
  // Releases the lock, or the run's last hold of it.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // True iff the lock is held.
  bool held() const { return held_; }

 private:
  RunState& run_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool held_ = false;
};

// The process that holds an exclusive lock on the folder `path` (already resolved) as the
// system lists it (/proc/locks), other than this one; nothing when none is listed.
std::optional<pid_t> FolderLockHolder(RunState& run, const std::string& path);

}  // namespace setup::platform
