#include "testing/small_filesystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace setup::testing {
namespace {

bool WriteProcFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Moves this process into a mount namespace of its own, once, so that its mounts are seen by
// nobody else and vanish with it. Returns "" on success, else why it cannot be done.
std::string EnterOwnMountNamespace() {
  static std::string result = [] {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
      const int as_root = errno;
      // Without root: a user namespace in which this process is root over its own files.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("no mount namespace: ") + std::strerror(as_root) +
               ", and no user namespace: " + std::strerror(errno);
      }
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return std::string("cannot map the user into its namespace");
      }
    }
    // Mounts made here must not spread back to the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return result;
}

}  // namespace

std::unique_ptr<SmallFilesystem> SmallFilesystem::Mount(std::size_t bytes, std::string* why_not) {
  const std::string namespace_error = EnterOwnMountNamespace();
  if (!namespace_error.empty()) {
    *why_not = "cannot mount a small file system (" + namespace_error + ")";
    return nullptr;
  }
  std::unique_ptr<SmallFilesystem> fs(new SmallFilesystem);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", fs->path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *why_not = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return nullptr;
  }
  fs->mounted_ = true;
  return fs;
}

SmallFilesystem::~SmallFilesystem() {
  // The TempDir then removes the empty mount point.
  if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

bool SmallFilesystem::RemountReadOnly() {
  return ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
}

bool SmallFilesystem::Fill(std::string_view relative) {
  const std::string file = Path(relative);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'f');
  ssize_t n;
  while ((n = ::write(fd, block.data(), block.size())) > 0) {
  }
  const bool full = n < 0 && errno == ENOSPC;
  return ::close(fd) == 0 && full;
}

}  // namespace setup::testing
