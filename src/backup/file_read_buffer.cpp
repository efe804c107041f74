#include "backup/file_read_buffer.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/non_regular_file.h"

namespace setup::backup {

std::unique_ptr<FileReadBuffer> FileReadBuffer::Open(platform::RunState& run,
                                                     const std::string& path) {
  platform::UniqueFd fd = platform::OpenUnlessNonRegular(run, path, O_RDONLY);
  if (!fd.valid()) return nullptr;
  return std::unique_ptr<FileReadBuffer>(new FileReadBuffer(run.env, std::move(fd), path));
}

FileReadBuffer::FileReadBuffer(platform::Env& env, platform::UniqueFd fd, std::string path)
    : env_(env), fd_(std::move(fd)), path_(std::move(path)), buffer_(64 * 1024) {
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

FileReadBuffer::int_type FileReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    const ssize_t n = env_.Read(fd_.get(), buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw platform::IoError(errno, path_);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return n == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }
}

FileReadBuffer::pos_type FileReadBuffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which) {
  // Asking for the current position (offset 0 from cur, as tellg does) fails here too.
  if (offset != 0 || dir != std::ios_base::beg) return pos_type(off_type(-1));
  return seekpos(pos_type(0), which);
}

FileReadBuffer::pos_type FileReadBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  if (position != pos_type(0) || !(which & std::ios_base::in) ||
      env_.Seek(fd_.get(), 0, SEEK_SET) != 0) {
    return pos_type(off_type(-1));
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data());
  return position;
}

}  // namespace setup::backup
