// A scratch directory for tests that work on real files, removed with everything in it when
// the test ends.
#pragma once

#include <string>
#include <string_view>

namespace setup::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // path() + "/" + relative.
  std::string Path(std::string_view relative) const;

  // Writes `bytes` to the file `relative`, creating missing parent directories.
  void Write(std::string_view relative, std::string_view bytes) const;

  // The bytes of the file `relative`; fails the test if it cannot be read.
  std::string Read(std::string_view relative) const;

  // Creates the directory `relative` with its parents.
  void MakeDir(std::string_view relative) const;

  // The names in the directory `relative`, sorted.
  std::string List(std::string_view relative = "") const;

 private:
  std::string path_;
};

// Writes `bytes` to the file `path`, creating missing parent directories; fails the test if it
// cannot.
void WriteFile(const std::string& path, std::string_view bytes);

// The bytes of the file `path`; fails the test if it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace setup::testing
