#include "platform/replacement_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/io_error.h"

namespace setup::platform {

ReplacementFile::~ReplacementFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool ReplacementFile::Create(const std::string& target) {
  target_ = target;
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string pattern = folder + "." + name + ".setup-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  fd_ = UniqueFd(::mkostemp(buffer.data(), O_CLOEXEC));
  if (!fd_.valid()) return false;
  path_ = buffer.data();
  return true;
}

void ReplacementFile::Commit(mode_t mode) {
  if (::fchmod(fd_.get(), mode) != 0 || ::fsync(fd_.get()) != 0 || !fd_.Close() ||
      ::rename(path_.c_str(), target_.c_str()) != 0) {
    throw IoError(errno, target_);
  }
  path_.clear();
}

void ReplacementFile::Discard() {
  if (!fd_.Close()) throw IoError(errno, target_);
}

}  // namespace setup::platform
