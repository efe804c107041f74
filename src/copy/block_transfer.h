// The bytes of one copy, moved in large chunks but handed out in the passes of the 2048-byte
// block copy, so that the gauge and the deliveries of pending messages go on per block while
// the number of system calls does not depend on the block size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace setup::platform {
class Env;
}

#include "platform/run_state.h"

namespace setup::copy {

class BlockTransfer {
 public:
  // One pass of the block copy: the bytes read from the source (up to `block_size`; 0 at its
  // end) and the bytes the target took of them.
  struct Pass {
    std::size_t read = 0;
    std::size_t written = 0;
  };

  // Copies from the open file `in` to the open file `out` of the environment of `run`, whose
  // replacement batch is told of the written bytes; `out` starts empty. The names are those an
  // IoError reports.
  BlockTransfer(platform::RunState& run, int in, int out, std::size_t block_size,
                std::string source_name, std::string target_name);

  // The next pass, as a loop that reads one block and writes it would see it at this moment: a
  // block of `block_size` bytes, fewer at the end of the source, and 0 bytes at its end;
  // `written` less than `read` when the target took no more (a full disk, a file size limit).
  // The end of the source is looked for afresh in every pass that reaches it, so a source that
  // grows meanwhile is seen growing, pass by pass, as by the block copy. Throws
  // platform::IoError for the pass whose read or write failed.
  Pass Next();

 private:
  // Reads what the source holds now after the bytes in hand, and writes it to the target.
  void Refill();
  // Copies up to `size` bytes in hand in the kernel; gives that up for this file at the first
  // count short of what was asked.
  void CopyInKernel(std::size_t size);

  platform::RunState& run_;
  platform::Env& env_;
  int in_;
  int out_;
  std::size_t block_size_;
  std::string source_name_;
  std::string target_name_;

  // The chunk in hand: `filled` bytes read (or copied by the kernel), of which `taken` went to
  // the target, and `handed` were given out as passes.
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  std::size_t handed_ = 0;
  int read_error_ = 0;
  int write_error_ = 0;
  // Whether the bytes go through the chunk by reads and writes from now on.
  bool plain_ = false;
  // The bytes the target took so far, and the first of them whose writeback was not started.
  off_t written_ = 0;
  off_t writeback_started_ = 0;
};

}  // namespace setup::copy
