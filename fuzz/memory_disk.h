// The file system of one fuzz input: an empty in-memory one, which the target hands to what it
// runs, so that a target that reads and writes files touches no disk and each input starts
// from nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "testing/memory_env.h"

namespace setup::fuzz {

class MemoryDisk {
 public:
  // Flushes happen in the thread that waits for them: an input is over in a moment, and a
  // flushing thread started for each would cost more than the input's run.
  MemoryDisk() { env_.SetFlushesInline(true); }
  MemoryDisk(const MemoryDisk&) = delete;
  MemoryDisk& operator=(const MemoryDisk&) = delete;

  testing::MemoryEnv& env() { return env_; }

  // The bytes of the file `path`; a file that cannot be read is a finding.
  std::string ReadFile(std::string_view path) {
    const std::optional<std::string> bytes = env_.ReadFile(path);
    if (!bytes) Fail("reading a file back", path, "no file");
    return *bytes;
  }

 private:
  testing::MemoryEnv env_;
};

}  // namespace setup::fuzz
