#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"

namespace setup::platform {

FolderLock::FolderLock(std::string_view path) {
  const std::string folder = ResolvePath(path);
  // Closed on exec, so a program started while the lock is held cannot keep it.
  fd_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) return;
  int result;
  while ((result = ::flock(fd_.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  held_ = result == 0;
}

}  // namespace setup::platform
