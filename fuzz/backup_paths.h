// What the fuzz targets of the backup's readers check of every path a restore would accept
// from a journal or a manifest: judged by the bytes alone, independently of the judge itself.
#pragma once

#include <string>
#include <string_view>

#include "backup/containment.h"
#include "fuzz_check.h"

namespace setup::fuzz {

// True iff `path` is relative, has no empty, "." or ".." component, and holds no NUL, other
// control byte or "\" (which the installer reads as a delimiter).
inline bool StaysInside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Fails when the restore's judge accepts `path` and it does not stay inside.
inline void CheckAcceptedPath(const std::string& path) {
  if (backup::IsPlainRelativePath(path) && !StaysInside(path)) {
    Fail("a path the restore accepts stays inside", "a plain relative path", path);
  }
}

}  // namespace setup::fuzz
