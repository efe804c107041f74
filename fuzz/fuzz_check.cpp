#include "fuzz_check.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace setup::fuzz {
namespace {

std::string Shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

std::string& ScratchPath() {
  static std::string path;
  return path;
}

void RemoveScratchDir() {
  std::error_code ignored;
  fs::remove_all(ScratchPath(), ignored);
}

}  // namespace

void Fail(const char* what, std::string_view expected, std::string_view actual) {
  std::fprintf(stderr, "fuzz check failed: %s\n  expected: \"%s\"\n  actual:   \"%s\"\n", what,
               Shown(expected).c_str(), Shown(actual).c_str());
  std::abort();
}

const std::string& ScratchDir() {
  std::string& path = ScratchPath();
  if (path.empty()) {
    std::string pattern = (fs::temp_directory_path() / "setup-fuzz-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = buffer.data();
    std::atexit(RemoveScratchDir);
  }
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) Fail("writing the scratch file", path, "a write error");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("reading the scratch file", path, "an open error");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace setup::fuzz
