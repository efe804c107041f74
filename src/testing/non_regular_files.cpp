/*
 * Makes a FIFO, a bound socket or a character device at a path, chosen by a word, and returns an
 * empty string on success or else a text that says what failed, with errno's message where a
 * system call did.
 */
#include "testing/non_regular_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace setup::testing {
namespace {

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string MakeNonRegularFile(const std::string& kind, const std::string& path) {
  if (kind == "FIFO") {
    return ::mkfifo(path.c_str(), 0644) == 0 ? "" : Failure("mkfifo " + path);
  }
  if (kind == "socket") {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the copy below includes the ending NUL.
    if (path.size() >= sizeof address.sun_path) return "socket path too long: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The text is built before close, which could overwrite errno. Closing leaves the socket's
    // file at the path.
    const std::string failure = bound ? "" : Failure("bind " + path);
    if (fd >= 0) ::close(fd);
    return failure;
  }
  if (kind == "device") {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0 ? ""
                                                                     : Failure("mknod " + path);
  }
  return "unknown kind " + kind;
}

}  // namespace setup::testing
