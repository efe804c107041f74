#include "copy/block_transfer.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/replacement_batch.h"

namespace setup::copy {
namespace {

// Large enough that a big file costs few system calls, small enough to stay in the caches.
// The program copies one file at a time, so one buffer serves every copy.
constexpr std::size_t kChunkSize = 256 * 1024;
char chunk[kChunkSize];

// What the kernel copies at once when it can: the bytes do not pass through the chunk, and a
// call takes a few milliseconds at most, so that Abbrechen is still answered promptly.
constexpr std::size_t kKernelChunkSize = 4 << 20;

// How much of a file is written before its writeback is started.
constexpr off_t kWritebackStep = 4 << 20;

}  // namespace

BlockTransfer::BlockTransfer(platform::RunState& run, int in, int out, std::size_t block_size,
                             std::string source_name, std::string target_name)
    : run_(run),
      env_(run.env),
      in_(in),
      out_(out),
      block_size_(block_size),
      source_name_(std::move(source_name)),
      target_name_(std::move(target_name)) {}

void BlockTransfer::Refill() {
  // The bytes in hand that were not given out yet (less than a block) were written already;
  // only their count is kept. What follows them is read now.
  const std::size_t kept = filled_ - handed_;
  filled_ = taken_ = kept;
  handed_ = 0;
  // A chunk holds whole blocks, so that its passes are those of the block copy.
  if (!plain_) CopyInKernel(kKernelChunkSize - kKernelChunkSize % block_size_);
  const std::size_t size = kChunkSize - kChunkSize % block_size_;
  while (filled_ < size) {
    const std::size_t wanted = size - filled_;
    const ssize_t n = env_.Read(in_, chunk + filled_, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error_ = errno;
      break;
    }
    filled_ += static_cast<std::size_t>(n);
    // Fewer bytes than asked for: the source holds no more just now.
    if (static_cast<std::size_t>(n) < wanted) break;
  }
  while (taken_ < filled_) {
    const ssize_t n = env_.Write(out_, chunk + taken_, filled_ - taken_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      write_error_ = errno;
      break;
    }
    if (n == 0) break;
    taken_ += static_cast<std::size_t>(n);
  }
  // A large file goes on its way to the disk while the rest of it is copied.
  written_ += static_cast<off_t>(taken_ - kept);
  if (written_ - writeback_started_ >= kWritebackStep) {
    platform::StartWriteback(run_, out_, writeback_started_, written_ - writeback_started_);
    writeback_started_ = written_;
  }
}

void BlockTransfer::CopyInKernel(std::size_t size) {
  // The kernel moves the bytes without passing them through the chunk, which saves a copy of
  // each byte, or on some file systems all the work. Only a chunk copied whole is taken as it
  // is: a short count may mean the end of the source, a full target or a file system that
  // cannot do it, and the reads and writes below tell these apart as the block copy would, so
  // they do the rest of this file.
  while (filled_ < size) {
    const std::size_t wanted = size - filled_;
    const ssize_t n = env_.CopyFileRange(in_, nullptr, out_, nullptr, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      filled_ += static_cast<std::size_t>(n);
      taken_ += static_cast<std::size_t>(n);
    }
    if (n < 0 || static_cast<std::size_t>(n) < wanted) {
      plain_ = true;
      return;
    }
  }
}

BlockTransfer::Pass BlockTransfer::Next() {
  // A pass that would end short of a whole block reads first what the source holds now, as
  // the block copy's read would; so do all passes once the chunk in hand is used up.
  if (filled_ - handed_ < block_size_ && taken_ == filled_ && read_error_ == 0) Refill();
  if (handed_ == filled_) {
    if (read_error_ != 0) throw platform::IoError(read_error_, source_name_);
    return {};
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
