#include "copy/block_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/io_error.h"
#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace setup::copy {
namespace {

using platform::UniqueFd;
using setup::testing::TempDir;

constexpr std::size_t kBlock = 2048;

std::string Bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 23 + i / 4099 % 3);
  return bytes;
}

// A source of `size` bytes and an empty target, both open.
struct Files {
  platform::RunState run{platform::PosixEnvironment()};
  TempDir dir;
  UniqueFd in;
  UniqueFd out;

  explicit Files(std::size_t size) {
    dir.Write("source", Bytes(size));
    in = UniqueFd(platform::PosixEnvironment(),
                  ::open(dir.Path("source").c_str(), O_RDONLY | O_CLOEXEC));
    out = UniqueFd(platform::PosixEnvironment(),
                   ::open(dir.Path("target").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }

  BlockTransfer Transfer() {
    return BlockTransfer(run, in.get(), out.get(), kBlock, "source", "target");
  }
};

// The passes of a whole transfer, up to the first one that is short or empty.
std::vector<BlockTransfer::Pass> AllPasses(BlockTransfer& transfer) {
  std::vector<BlockTransfer::Pass> passes;
  for (;;) {
    passes.push_back(transfer.Next());
    if (passes.back().read == 0 || passes.back().written != passes.back().read) return passes;
  }
}

TEST(BlockTransfer, HandsOutThePassesOfTheBlockCopy) {
  // Sizes around a block and around the chunk of 256 KiB that is read and written at once.
  static const std::size_t sizes[] = {0,      1,      2048,   2049,         5000,
                                      262143, 262144, 262145, 264192 + 904, 3 * 262144 + 2048};
  for (const std::size_t size : sizes) {
    Files files(size);
    BlockTransfer transfer = files.Transfer();
    const std::vector<BlockTransfer::Pass> passes = AllPasses(transfer);

    ASSERT_EQ(passes.size(), (size + kBlock - 1) / kBlock + 1) << size;
    std::size_t total = 0;
    for (std::size_t i = 0; i + 1 < passes.size(); ++i) {
      const std::size_t expected = std::min(kBlock, size - total);
      EXPECT_EQ(passes[i].read, expected) << size << " pass " << i;
      EXPECT_EQ(passes[i].written, expected) << size << " pass " << i;
      total += expected;
    }
    EXPECT_EQ(passes.back().read, 0u) << size;
    EXPECT_EQ(passes.back().written, 0u) << size;
    EXPECT_EQ(files.dir.Read("target"), Bytes(size)) << size;
  }
}

// The number of write system calls this process has made so far, from /proc/self/io.
std::optional<long> WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return std::nullopt;
}

TEST(BlockTransfer, WritesInChunksNotInBlocks) {
  Files files(4 << 20);  // 2,048 blocks
  const std::optional<long> before = WriteCalls();
  if (!before) GTEST_SKIP() << "/proc/self/io is missing: the kernel counts no system calls";
  BlockTransfer transfer = files.Transfer();
  const std::vector<BlockTransfer::Pass> passes = AllPasses(transfer);
  const long writes = *WriteCalls() - *before;
  EXPECT_EQ(passes.size(), 2049u);
  // About one write per chunk of 256 KiB (16), where a write per block would be 2,048; the
  // rest is room for what else the process writes meanwhile (a sanitizer's own output).
  EXPECT_LE(writes, 64) << "writes for 4 MiB";
}

// Runs a transfer of `size` bytes in a child process whose files may grow to `limit` bytes, as
// on a full disk; SIGXFSZ is ignored, so a write beyond the limit is cut short or fails instead
// of killing. Tells how the passes ended: "N short" when the Nth pass was written in part, or
// "N, then EFBIG" when the pass after N whole ones raised that error.
std::string PassesUnderLimit(std::size_t size, rlim_t limit) {
  Files files(size);
  const std::string report = files.dir.Path("report");
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    BlockTransfer transfer = files.Transfer();
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    std::ostringstream outcome;
    int passes = 0;
    try {
      for (;;) {
        const BlockTransfer::Pass pass = transfer.Next();
        ++passes;
        if (pass.read == 0) {
          outcome << passes << " complete";
          break;
        }
        if (pass.written != pass.read) {
          outcome << passes << " short";
          break;
        }
      }
    } catch (const platform::IoError& error) {
      outcome << passes << ", then " << (error.code() == EFBIG ? "EFBIG" : "another error");
    }
    // The report is small enough for what the limit leaves.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    std::ofstream(report) << outcome.str();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child did not end";
  std::ifstream in(report);
  std::string outcome;
  std::getline(in, outcome);
  return outcome;
}

TEST(BlockTransfer, AFullTargetEndsThePassesWhereTheBlockCopyWouldEnd) {
  static const struct {
    std::size_t size;
    rlim_t limit;
    const char* outcome;
  } cases[] = {
      {5000, 3000, "2 short"},              // the second block is written in part
      {5000, 2048, "1, then EFBIG"},        // the write of the second block fails
      {600000, 300000, "147 short"},        // in the second chunk
      {600000, 262144, "128, then EFBIG"},  // right at the second chunk
      {600000, 262144 + 4096, "130, then EFBIG"},
      {600000, 1 << 20, "294 complete"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassesUnderLimit(c.size, c.limit), c.outcome) << c.size << " limited to " << c.limit;
  }
}

}  // namespace
}  // namespace setup::copy
