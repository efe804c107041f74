#include "copy/block_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/io_error.h"

namespace setup::copy {
namespace {

// Large enough that a big file costs few system calls, small enough to stay in the caches.
// The program copies one file at a time, so one buffer serves every copy.
constexpr std::size_t kChunkSize = 256 * 1024;
char chunk[kChunkSize];

}  // namespace

BlockTransfer::BlockTransfer(int in, int out, std::size_t block_size, std::string source_name,
                             std::string target_name)
    : in_(in),
      out_(out),
      block_size_(block_size),
      source_name_(std::move(source_name)),
      target_name_(std::move(target_name)) {}

void BlockTransfer::FillChunk() {
  written_before_ += static_cast<off_t>(taken_);
  filled_ = taken_ = handed_ = 0;
  // The chunk holds whole blocks, so that its passes are those of the block copy.
  const std::size_t size = kChunkSize - kChunkSize % block_size_;
  while (filled_ < size) {
    const ssize_t n = ::read(in_, chunk + filled_, size - filled_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error_ = errno;
      break;
    }
    if (n == 0) {
      at_end_ = true;
      break;
    }
    filled_ += static_cast<std::size_t>(n);
  }
  while (taken_ < filled_) {
    const ssize_t n = ::write(out_, chunk + taken_, filled_ - taken_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      write_error_ = errno;
      break;
    }
    if (n == 0) break;
    taken_ += static_cast<std::size_t>(n);
  }
  // A large file starts on its way to the disk while the rest is copied, so that flushing it
  // at the end waits for little. Only a hint: whether it helps does not change what is written.
  if (taken_ == size) {
    ::sync_file_range(out_, written_before_, static_cast<off_t>(taken_), SYNC_FILE_RANGE_WRITE);
  }
}

BlockTransfer::Pass BlockTransfer::Next() {
  if (handed_ == filled_) {
    if (read_error_ != 0) throw platform::IoError(read_error_, source_name_);
    if (at_end_) return {};
    FillChunk();
    if (filled_ == 0) {
      if (read_error_ != 0) throw platform::IoError(read_error_, source_name_);
      return {};
    }
  }
  const std::size_t start = handed_;
  const std::size_t block = std::min(block_size_, filled_ - start);
  handed_ += block;
  if (taken_ >= start + block) return {block, block};
  if (taken_ > start) return {block, taken_ - start};
  // Nothing of this block reached the target: the write that would have carried it failed,
  // or took nothing.
  if (write_error_ != 0) throw platform::IoError(write_error_, target_name_);
  return {block, 0};
}

}  // namespace setup::copy
