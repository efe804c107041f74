// Where a path really leads, and whether one place lies in another: for the checks that keep
// the backup, its record and the transcript apart from the installation and the medium.
#pragma once

#include <optional>
#include <string>

namespace setup::platform {

class Env;
struct RunState;

// `path` with every symbolic link, "." and ".." resolved by the kernel; nothing when it does not
// exist or cannot be resolved.
std::optional<std::string> RealPath(Env& env, const std::string& path);

// RealPath, or `path` as it is when it cannot be resolved (it does not exist yet, say): for a
// place compared with others, where a place not made yet is taken as named.
inline std::string RealPathOrAsGiven(Env& env, const std::string& path) {
  return RealPath(env, path).value_or(path);
}

// True iff `path` is `folder` or lies below it; both whole paths without links, compared as
// text.
bool IsInsideFolder(const std::string& path, const std::string& folder);

}  // namespace setup::platform
