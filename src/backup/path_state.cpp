#include "backup/path_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "backup/sha256.h"
#include "platform/env.h"

namespace setup::backup {

std::optional<std::string> LinkTarget(platform::Env& env, const std::string& path,
                                      std::int64_t size) {
  std::vector<char> target(static_cast<std::size_t>(size > 0 ? size : 255) + 1);
  for (;;) {
    const ssize_t n = env.ReadLinkAt(AT_FDCWD, path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      return std::string(target.data(), static_cast<std::size_t>(n));
    }
    target.resize(target.size() * 2);
  }
}

std::optional<PathState> Observe(platform::Env& env, const std::string& path, bool with_digest) {
  PathState state;
  struct stat st;
  if (env.LinkStat(path.c_str(), &st) != 0) {
    // A name longer than a folder entry can hold is not there either: an update that failed to
    // make it is recorded, and put back, as having left it absent.
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return std::nullopt;
    return state;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is a folder to the installer (it makes files in it, never replaces
    // it); any other link is recorded as the link it is.
    struct stat followed;
    if (env.Stat(path.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode)) {
      state.kind = PathState::Kind::Folder;
      return state;
    }
    auto target = LinkTarget(env, path, st.st_size);
    if (!target) return std::nullopt;
    state.kind = PathState::Kind::Link;
    state.link_target = std::move(*target);
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    return state;
  }
  if (S_ISDIR(st.st_mode)) {
    state.kind = PathState::Kind::Folder;
  } else if (!S_ISREG(st.st_mode)) {
    state.kind = PathState::Kind::Other;
  } else {
    state.kind = PathState::Kind::File;
    state.mode = st.st_mode & 07777;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    state.size = st.st_size;
    state.inode = st.st_ino;
    state.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    if (with_digest && state.size <= kDigestLimit) {
      auto digest = Sha256OfFile(env, path);
      if (!digest) return std::nullopt;
      state.sha256 = std::move(*digest);
    }
  }
  return state;
}

bool Holds(platform::Env& env, const std::string& path, PathState& current,
           const PathState& recorded) {
  if (current.kind != recorded.kind) return false;
  switch (current.kind) {
    case PathState::Kind::Link:
      return current.link_target == recorded.link_target;
    case PathState::Kind::File:
      break;
    default:
      return true;
  }
  if (current.size != recorded.size) return false;
  // Where the record has a digest, it decides: a fingerprint that agrees with a digest that does
  // not is a record changed by hand, not the backup's.
  if (recorded.sha256.empty()) {
    return recorded.inode != 0 && current.inode == recorded.inode &&
           current.modified_ns == recorded.modified_ns;
  }
  if (current.sha256.empty()) {
    auto digest = Sha256OfFile(env, path);
    if (!digest) return false;
    current.sha256 = std::move(*digest);
  }
  return current.sha256 == recorded.sha256;
}

}  // namespace setup::backup
