// An exclusive lock on a folder, so that two runs into the same installation do not interleave
// their read-modify-write of Server.ini and their history lines.
#pragma once

#include <string_view>

#include "platform/unique_fd.h"

namespace setup::platform {

class FolderLock {
 public:
  // Locks the folder `path` (found without regard to case), waiting while another process
  // holds it. The lock is an advisory lock on the folder itself: it leaves no file behind, and
  // the system releases it when the process ends, however it ends. Where the folder cannot be
  // locked (it cannot be opened, or its file system keeps no such locks for folders, as NFS)
  // the caller goes on without the lock, as every run did before locks were taken.
  explicit FolderLock(std::string_view path);
  // Releases the lock.
  ~FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // True iff the lock is held.
  bool held() const { return held_; }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

}  // namespace setup::platform
