#include "platform/file_bytes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/non_regular_file.h"
#include "platform/paths.h"
#include "platform/real_path.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::platform {

std::optional<std::string> ReadFileBytes(RunState& run, const std::string& path) {
  return ReadFileBytes(run, path, std::string::npos);
}

std::optional<std::string> ReadFileBytes(RunState& run, const std::string& path,
                                         std::size_t limit) {
  UniqueFd fd = OpenUnlessNonRegular(run, path, O_RDONLY);
  if (!fd.valid()) return std::nullopt;
  // A file known to be too large is refused before any of it is read; one that grows while it
  // is read is refused once it passes the limit.
  struct stat st;
  if (run.env.FdStat(fd.get(), &st) == 0 && static_cast<std::size_t>(st.st_size) > limit) {
    throw InputTooLarge::File(path, limit);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = run.env.Read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      fd.Close();
      errno = error;
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit) throw InputTooLarge::File(path, limit);
  }
}

namespace {

// `resolved` with a symbolic link in its last component followed, each link by its own text:
// a relative link is read from the folder it lies in as the installation names that folder.
// The folders on the way stay as they are named, links among them included (a LOG linked to
// another disk), so that the path still names the file as a place in the installation, as
// the backup records it; the kernel follows them when the file is written.
ResolvedPath FollowLastLink(RunState& run, ResolvedPath resolved,
                            ResolvedPath (*look_up)(RunState& run, std::string_view)) {
  // As many links in a row as the kernel follows before it gives up (ELOOP); what is left then
  // is written as named, and fails as the kernel says.
  for (int hops = 0; hops < 40; ++hops) {
    // Only a link, or what the lookup could not tell from one, needs following; a link that
    // may not be followed is left for the caller to refuse.
    if (resolved.absent || resolved.forbidden_link ||
        (resolved.type != DT_LNK && resolved.type != DT_UNKNOWN)) {
      return resolved;
    }
    struct stat st;
    if (run.env.LinkStat(resolved.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return resolved;
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t length =
        run.env.ReadLinkAt(AT_FDCWD, resolved.path.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return resolved;
    text.resize(static_cast<std::size_t>(length));
    const std::vector<std::string> parts = SplitComponents(text);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
      // ".." after a linked folder climbs from where that link leads, not from its name:
      // only the file system knows that place.
      if (std::optional<std::string> real = RealPath(run.env, resolved.path)) {
        resolved.path = std::move(*real);
        resolved.type = DT_UNKNOWN;
      }
      return resolved;
    }
    ResolvedPath next =
        look_up(run, text.front() == '/' ? text : AppendName(FolderOf(resolved.path), text));
    // A link that leads nowhere is replaced itself.
    if (next.absent) return resolved;
    resolved = std::move(next);
  }
  return resolved;
}

}  // namespace

ResolvedPath LookUpFileToWrite(RunState& run, std::string_view path) {
  return FollowLastLink(run, LookUpPath(run, path),
                        [](RunState& run, std::string_view next) { return LookUpPath(run, next); });
}

ResolvedPath LookUpFileToReplace(RunState& run, std::string_view path) {
  return FollowLastLink(
      run, LookUpPathToReplace(run, path),
      [](RunState& run, std::string_view next) { return LookUpPathToReplace(run, next); });
}

std::string ResolveFileToWrite(RunState& run, std::string_view path) {
  return LookUpFileToWrite(run, path).path;
}

void SyncFolder(RunState& run, const std::string& folder) {
  const std::string path = folder.empty() ? "." : folder;
  UniqueFd fd(run.env, run.env.Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || FlushFolder(run.env, fd.get()) != 0) throw IoError(errno, path);
}

int FlushFolder(Env& env, int fd) { return env.Sync(fd) == 0 || errno == EINVAL ? 0 : -1; }

int WritableError(RunState& run, const std::string& path) {
  struct stat st;
  if (run.env.Stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (IsNonRegularFile(st.st_mode)) return ENXIO;
  if ((st.st_mode & 0222) == 0) return EACCES;
  UniqueFd probe(run.env, run.env.Open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return probe.valid() ? 0 : errno;
}

mode_t NewFileMode(Env& /*env*/) {
  // The umask is the process's own, not the environment's: the same in every one.
  // The installer never changes its umask, so it is read once.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

bool WriteAll(Env& env, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = env.Write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ReplaceFileAtomically(RunState& run, const std::string& path, std::string_view bytes,
                           mode_t mode) {
  ReplaceFileAtomically(
      run, path, [&run, bytes](int fd) { return WriteAll(run.env, fd, bytes); }, mode);
}

void ReplaceFileAtomically(RunState& run, const std::string& path,
                           const std::function<bool(int fd)>& write, mode_t mode) {
  ReplacementFile file(run);
  if (!file.Create(path) || !write(file.fd())) throw IoError(errno, path);
  // A run as root must not take Server.ini or the history away from the user the product
  // runs as. Only root can give a file away; anyone else keeps a file of their own, as a file
  // they write in place would have stayed.
  struct stat st;
  if (run.env.Stat(path.c_str(), &st) == 0)
    (void)!run.env.ChangeOwner(file.fd(), st.st_uid, st.st_gid);
  file.Commit(mode);
}

}  // namespace setup::platform
