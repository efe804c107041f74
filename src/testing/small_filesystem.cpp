#include "testing/small_filesystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace setup::testing {
namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteProcFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Enters a mount namespace of this process's own, once; later calls give the first result.
// As root a plain mount namespace does; otherwise a user namespace that maps our own user and
// group gives the right to mount in it.
bool EnterOwnMountNamespace(std::string* why_not) {
  static std::string failure;
  static const bool entered = [] {
    if (::geteuid() == 0) {
      if (::unshare(CLONE_NEWNS) != 0) {
        failure = Reason("unshare(CLONE_NEWNS)");
        return false;
      }
    } else {
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        failure = Reason("not root, and unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        return false;
      }
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map",
                         std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !WriteProcFile("/proc/self/gid_map",
                         std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        failure = "cannot map the user into the new user namespace";
        return false;
      }
    }
    // Mounts made from now on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failure = Reason("making / private");
      return false;
    }
    return true;
  }();
  if (!entered) *why_not = failure;
  return entered;
}

}  // namespace

std::unique_ptr<SmallFilesystem> SmallFilesystem::Mount(std::size_t bytes, std::string* why_not) {
  if (!EnterOwnMountNamespace(why_not)) return nullptr;
  std::unique_ptr<SmallFilesystem> fs(new SmallFilesystem);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("setup-test", fs->path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    *why_not = Reason("mount -t tmpfs");
    return nullptr;
  }
  fs->mounted_ = true;
  return fs;
}

SmallFilesystem::~SmallFilesystem() {
  if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

bool SmallFilesystem::RemountReadOnly() {
  return ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
}

}  // namespace setup::testing
