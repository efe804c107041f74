// Builds copy-table lines for tests.
#pragma once

#include <string>
#include <string_view>

namespace setup::testing {

// A copy-table line laid out in its columns: name in 1 to 39, directory from 40, target name
// from 100. An empty directory and target give the name alone; an empty target ends the line
// after the directory.
inline std::string TableLine(std::string_view name, std::string_view dir = "",
                             std::string_view target = "") {
  std::string line(name);
  if (dir.empty() && target.empty()) return line;
  line.resize(39, ' ');
  line += dir;
  if (target.empty()) return line;
  line.resize(99, ' ');
  return line + std::string(target);
}

}  // namespace setup::testing
