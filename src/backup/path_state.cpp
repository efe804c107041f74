#include "backup/path_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "backup/sha256.h"

namespace setup::backup {

bool PathState::SameContent(const PathState& other) const {
  if (kind != other.kind) return false;
  return kind != Kind::File || sha256 == other.sha256;
}

std::optional<PathState> Observe(const std::string& path, bool with_digest) {
  PathState state;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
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
    if (with_digest) {
      auto digest = Sha256OfFile(path);
      if (!digest) return std::nullopt;
      state.sha256 = std::move(*digest);
    }
  }
  return state;
}

}  // namespace setup::backup
