/*
 * Boils a folder down to sorted lines of text. Snapshot walks the tree, Describe gives the kind,
 * mode and time of an entry, and Hash adds the contents of a regular file.
 */
#include "testing/snapshot.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace setup::testing {
namespace {

// FNV-1a: enough to tell contents apart in a test.
std::uint64_t Hash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 14695981039346656037ull;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and change
    // the high bits of the hash too.
    hash = (hash ^ static_cast<unsigned char>(*it)) * 1099511628211ull;
  }
  return hash;
}

std::string Describe(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, which then counts as "other" and is not hashed.
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  std::string text = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
  // The bits come out in decimal: 0644 shows as 420.
  text += " " + std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
          std::to_string(st.st_mtim.tv_nsec);
  if (S_ISREG(st.st_mode)) text += " " + std::to_string(Hash(path));
  return text;
}

}  // namespace

std::string Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  // The root's own line catches entries that came and went directly in it.
  entries["."] = Describe(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries[entry.path().lexically_relative(root).string()] = Describe(entry.path().string());
  }
  std::string text;
  for (const auto& [path, what] : entries) text += path + ": " + what + "\n";
  return text;
}

}  // namespace setup::testing
