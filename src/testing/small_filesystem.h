// A small tmpfs for tests of full and read-only file systems.
//
// It is mounted in a mount namespace of the test process's own: no other process sees it, and
// it disappears with the process even when a test crashes. Programs the test starts inherit
// the namespace and see it too. Mounting needs root, or else an unprivileged user namespace
// (the process then acts as root on its own files, which the installer treats alike); where
// neither is available, Mount() says why, and the test skips.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace setup::testing {

class SmallFilesystem {
 public:
  // Mounts an empty tmpfs of `bytes` bytes (rounded up to whole pages) at a fresh directory.
  // Returns nullptr, with the reason in *why_not, where it cannot be mounted.
  static std::unique_ptr<SmallFilesystem> Mount(std::size_t bytes, std::string* why_not);

  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  // The mount point.
  const std::string& path() const { return mount_point_.path(); }
  // The mount point as a scratch folder, to write and list files in.
  const TempDir& dir() const { return mount_point_; }
  // path() + "/" + relative.
  std::string Path(std::string_view relative) const { return mount_point_.Path(relative); }

  // Makes the file system read-only. Returns true iff it now is.
  bool RemountReadOnly();

  // Fills the file system with the file `relative` until no byte more fits. Returns false
  // when it did not fill up as expected.
  bool Fill(std::string_view relative);

 private:
  SmallFilesystem() = default;

  TempDir mount_point_;
  bool mounted_ = false;
};

}  // namespace setup::testing
