#include "platform/real_path.h"

#include "platform/env.h"

namespace setup::platform {

std::optional<std::string> RealPath(Env& env, const std::string& path) {
  return env.RealPath(path.c_str());
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  // The added slash keeps "/ab" out of "/a"; "/" already ends in one, and "//" would miss "/a".
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  return path == folder || path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace setup::platform
