// Tests: what an installation holds, as (path, content digest, permission bits) for every file
// and (path, permission bits) for every folder, so that two moments can be compared whole.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "backup/sha256.h"
#include "platform/env.h"

namespace setup::testing {

using Tree = std::map<std::string, std::string>;  // relative path -> "file DIGEST MODE" etc.

inline Tree TreeOf(const std::string& root) {
  Tree tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = item.path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string relative = path.substr(root.size() + 1);
    if (S_ISDIR(st.st_mode)) {
      tree[relative] = std::string("folder ") + mode;
    } else {
      tree[relative] = "file " +
                       backup::Sha256OfFile(platform::PosixEnvironment(), path).value_or("?") +
                       " " + mode;
    }
  }
  return tree;
}

}  // namespace setup::testing
