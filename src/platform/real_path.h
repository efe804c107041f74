// Where a path really leads, and whether one place lies in another: for the checks that keep
// the backup, its record and the transcript apart from the installation and the medium.
#pragma once

#include <optional>
#include <string>

namespace setup::platform {

// `path` with every symbolic link, "." and ".." resolved by the kernel; nothing when it does not
// exist or cannot be resolved.
std::optional<std::string> RealPath(const std::string& path);

// True iff `path` is `folder` or lies below it; both whole paths without links, compared as
// text.
bool IsInsideFolder(const std::string& path, const std::string& folder);

}  // namespace setup::platform
