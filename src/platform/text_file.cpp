#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/file_bytes.h"
#include "platform/io_error.h"
#include "platform/non_regular_file.h"
#include "platform/paths.h"

namespace setup::platform {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kEofMarkWindow = 128;

}  // namespace

bool TextFileReader::Open(std::string_view path) {
  Close();
  path_ = ResolvePath(path);
  fd_ = OpenUnlessNonRegular(path_, O_RDONLY);
  pos_ = len_ = 0;
  physical_end_ = false;
  if (!fd_.valid()) return false;
  // Only a regular file is a text file: a directory of that name is not one to read.
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return Refuse(errno);
  if (S_ISDIR(st.st_mode)) return Refuse(EISDIR);
  if (!S_ISREG(st.st_mode)) return Refuse(ENOENT);
  return true;
}

bool TextFileReader::Refuse(int error) {
  fd_.Close();
  errno = error;
  return false;
}

bool TextFileReader::Close() { return fd_.Close(); }

bool TextFileReader::Fill() {
  if (pos_ < len_ || physical_end_) return true;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    physical_end_ = n == 0;
    return true;
  }
}

int TextFileReader::Peek() const {
  if (pos_ >= len_ || buffer_[pos_] == kCtrlZ) return -1;
  return static_cast<unsigned char>(buffer_[pos_]);
}

bool TextFileReader::AtEnd() {
  if (!Fill()) throw IoError(errno, path_);
  return Peek() < 0;
}

bool TextFileReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    if (!Fill()) return false;
    const int c = Peek();
    if (c < 0) return true;
    ++pos_;
    if (c == '\r') {
      if (!Fill()) return false;
      if (Peek() == '\n') ++pos_;
      return true;
    }
    *line += static_cast<char>(c);
  }
}

void AppendLine(std::string_view path, std::string_view line) {
  const ResolvedPath resolved = LookUpFileToWrite(path);
  const std::string& target = resolved.path;
  // Windows refuses to write a read-only file, and so do we; a file behind a link that may not
  // be followed counts as one.
  if (resolved.forbidden_link) throw IoError(EACCES, target);
  if (const int error = WritableError(target)) throw IoError(error, target);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) throw IoError(errno, target);
  std::optional<std::string> bytes = ReadFileBytes(target);
  if (!bytes) throw IoError(errno, target);
  const std::size_t window = std::min(bytes->size(), kEofMarkWindow);
  const std::size_t mark = bytes->find(kCtrlZ, bytes->size() - window);
  if (mark != std::string::npos) bytes->resize(mark);
  *bytes += line;
  *bytes += "\r\n";
  // The whole file is written anew and put in place only once complete, so a full disk or an
  // interruption leaves the history exactly as it was, its end-of-file mark included.
  ReplaceFileAtomically(target, *bytes, st.st_mode & 07777);
}

}  // namespace setup::platform
