/*
 * Gives a test a fresh directory and small helpers to fill and read it. The constructor makes the
 * directory and the destructor removes it; the methods in between turn a relative name into a full
 * path and work on that. WriteFile and ReadFile report a failure to GoogleTest without throwing,
 * so the test runs on after it.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace setup::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "setup-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ended by a NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // Errors are dropped because a destructor must not throw.
  std::error_code ignored;
  // Tests may leave read-only files behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder only on the next increment, so a locked folder is opened up
    // just in time.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void TempDir::Write(std::string_view relative, std::string_view bytes) const {
  WriteFile(Path(relative), bytes);
}

std::string TempDir::Read(std::string_view relative) const { return ReadFile(Path(relative)); }

void TempDir::MakeDir(std::string_view relative) const { fs::create_directories(Path(relative)); }

std::string TempDir::List(std::string_view relative) const {
  // The set sorts the names, since directory_iterator gives them in no fixed order.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path(relative))) {
    names.insert(entry.path().filename().string());
  }
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  const fs::path file = path;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may fail only when they reach the disk, hence the flush before the check. A
  // failed open shows here as well.
  if (!out.flush()) ADD_FAILURE() << "cannot write " << file;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace setup::testing
