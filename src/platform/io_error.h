// Failures of file operations that the caller does not handle itself. The installer catches
// them where the copy table is opened and read and where a copy opens its files; anywhere else
// they reach the boundary of the OK handler, which shows them as the default error report.
#pragma once

#include <stdexcept>
#include <string>

namespace setup::platform {

class IoError : public std::runtime_error {
 public:
  // `code` is the errno value of the failed operation; `path` names the file it was about.
  IoError(int code, const std::string& path);

  int code() const { return code_; }
  const std::string& path() const { return path_; }

 private:
  int code_;
  std::string path_;
};

}  // namespace setup::platform
