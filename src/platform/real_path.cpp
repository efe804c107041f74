#include "platform/real_path.h"

#include <cstdlib>
#include <memory>

namespace setup::platform {

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  return path == folder || path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace setup::platform
