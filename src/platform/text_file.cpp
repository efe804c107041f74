#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/non_regular_file.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::platform {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kEofMarkWindow = 128;

}  // namespace

bool TextFileReader::Open(std::string_view path) {
  RunState& run = *run_;
  Close();
  env_ = &run.env;
  path_ = ResolvePath(run, path);
  fd_ = OpenUnlessNonRegular(run, path_, O_RDONLY);
  pos_ = len_ = 0;
  bytes_read_ = 0;
  lines_read_ = 0;
  physical_end_ = false;
  if (!fd_.valid()) return false;
  // Only a regular file is a text file: a directory of that name is not one to read.
  struct stat st;
  if (run.env.FdStat(fd_.get(), &st) != 0) return Refuse(errno);
  if (S_ISDIR(st.st_mode)) return Refuse(EISDIR);
  if (!S_ISREG(st.st_mode)) return Refuse(ENOENT);
  if (static_cast<std::size_t>(st.st_size) > limits_.file_bytes) return Refuse(EFBIG);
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
  if (env_ == nullptr) {
    // Nothing was opened: no file to read, as for a descriptor that is none.
    errno = EBADF;
    return false;
  }
  for (;;) {
    const ssize_t n = env_->Read(fd_.get(), buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    physical_end_ = n == 0;
    // A file that grew since it was opened is held to its limit all the same.
    bytes_read_ += len_;
    if (bytes_read_ > limits_.file_bytes) throw InputTooLarge::File(path_, limits_.file_bytes);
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
  ++lines_read_;
  for (;;) {
    if (!Fill()) return false;
    if (Peek() < 0) return true;
    // The bytes up to the next CR or end-of-file mark in the buffer belong to the line and are
    // taken in one go.
    const std::size_t stop = std::min(FindInBuffer('\r'), FindInBuffer(kCtrlZ));
    const std::size_t run = stop - pos_;
    const std::size_t room = limits_.line_bytes - std::min(line->size(), limits_.line_bytes);
    if (run > room && !limits_.cut_long_lines) {
      throw InputTooLarge::Line(path_, lines_read_, limits_.line_bytes);
    }
    line->append(buffer_ + pos_, std::min(run, room));
    pos_ = stop;
    if (pos_ < len_ && buffer_[pos_] == '\r') {
      ++pos_;
      if (!Fill()) return false;
      if (Peek() == '\n') ++pos_;
      return true;
    }
  }
}

std::size_t TextFileReader::FindInBuffer(char c) const {
  const void* hit = std::memchr(buffer_ + pos_, c, len_ - pos_);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_) : len_;
}

void AppendLine(RunState& run, std::string_view path, std::string_view line) {
  const ResolvedPath resolved = LookUpFileToWrite(run, path);
  const std::string& target = resolved.path;
  // Windows refuses to write a read-only file, and so do we; a file behind a link that may not
  // be followed counts as one.
  if (resolved.forbidden_link) throw IoError(EACCES, target);
  if (const int error = WritableError(run, target)) throw IoError(error, target);
  UniqueFd old = OpenUnlessNonRegular(run, target, O_RDONLY);
  struct stat st;
  if (!old.valid() || run.env.FdStat(old.get(), &st) != 0) throw IoError(errno, target);
  // The whole file is written anew and put in place only once complete, so a full disk or an
  // interruption leaves the history exactly as it was, its end-of-file mark included. It is
  // copied a block at a time, for a history grows over the years: all but its last bytes as
  // they are, then the last bytes up to an end-of-file mark among them.
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const std::size_t head = size - std::min(size, kEofMarkWindow);
  const auto write = [&](int fd) {
    std::string tail;
    std::size_t copied = 0;
    char buffer[65536];
    for (;;) {
      const ssize_t n = run.env.Read(old.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      std::string_view block(buffer, static_cast<std::size_t>(n));
      // Only the end of the file may hold the mark, and it is held back until the end is known.
      const std::size_t straight = copied < head ? std::min(block.size(), head - copied) : 0;
      if (!WriteAll(run.env, fd, block.substr(0, straight))) return false;
      copied += straight;
      tail += block.substr(straight);
      // A file that grew since it was measured passes its growth on as it is.
      if (tail.size() > kEofMarkWindow) {
        const std::size_t pass = tail.size() - kEofMarkWindow;
        if (!WriteAll(run.env, fd, std::string_view(tail).substr(0, pass))) return false;
        tail.erase(0, pass);
      }
    }
    if (const std::size_t mark = tail.find(kCtrlZ); mark != std::string::npos) tail.resize(mark);
    tail += line;
    tail += "\r\n";
    return WriteAll(run.env, fd, tail);
  };
  ReplaceFileAtomically(run, target, write, st.st_mode & 07777);
}

}  // namespace setup::platform
