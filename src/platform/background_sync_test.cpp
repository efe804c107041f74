#include "platform/background_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/unique_fd.h"
#include "testing/memory_env.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

TEST(BackgroundSync, TellsWhichRangesAndWhichFilesFailed) {
  TempDir dir;
  dir.Write("A", "a");
  dir.Write("B", "b");
  const UniqueFd a(PosixEnvironment(), ::open(dir.Path("A").c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd b(PosixEnvironment(), ::open(dir.Path("B").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a.valid() && b.valid());
  // A descriptor that is no open file stands for a file whose flush fails.
  const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(closed);

  BackgroundSync sync(PosixEnvironment(), 1);
  EXPECT_EQ(sync.Add(a.get()), 1u);
  EXPECT_TRUE(sync.WaitFor(1, 1));
  EXPECT_GE(sync.SyncedThrough(), 1u);
  EXPECT_EQ(sync.Add(closed), 2u);
  EXPECT_FALSE(sync.WaitFor(2, 2));
  // A later round succeeds again.
  EXPECT_EQ(sync.Add(b.get()), 3u);
  EXPECT_TRUE(sync.WaitFor(3, 3));
  // A range that takes in the failed file is not durable as a whole; the files around it are.
  EXPECT_FALSE(sync.WaitFor(1, 3));
  EXPECT_EQ(sync.FlushError(1), 0);
  EXPECT_NE(sync.FlushError(2), 0);
  EXPECT_EQ(sync.FlushError(3), 0);
}

TEST(BackgroundSync, FlushesEachFileOfARoundAndNoOtherDescriptor) {
  TempDir dir;
  std::vector<UniqueFd> files;
  for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
    dir.Write(name, name);
    files.emplace_back(PosixEnvironment(), ::open(dir.Path(name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(files.back().valid());
  }
  std::mutex mutex;
  std::multiset<int> flushed;
  // One round of all six: a round starts when six files wait, or somebody waits.
  BackgroundSync sync(PosixEnvironment(), 6, [&](int fd) {
    const std::lock_guard<std::mutex> lock(mutex);
    flushed.insert(fd);
    return 0;
  });
  std::multiset<int> added;
  for (const UniqueFd& file : files) {
    sync.Add(file.get());
    added.insert(file.get());
  }
  EXPECT_TRUE(sync.WaitFor(1, 6));
  const std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(flushed, added);
}

TEST(BackgroundSync, AWaitForASlowDiskGivesTheCallerItsTurns) {
  TempDir dir;
  dir.Write("A", "a");
  const UniqueFd a(PosixEnvironment(), ::open(dir.Path("A").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a.valid());
  // A disk that finishes the flush only once the waiting caller has had five turns, however
  // fast or slow the machine. A WaitFor that gave the caller no turn would never end; the disk
  // gives up after a minute, so that the test fails instead of hanging.
  std::atomic<int> turns = 0;
  std::atomic<bool> gave_up = false;
  BackgroundSync sync(PosixEnvironment(), 1, [&](int) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (turns < 5) {
      if (std::chrono::steady_clock::now() > deadline) {
        gave_up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  });
  sync.Add(a.get());
  EXPECT_TRUE(sync.WaitFor(1, 1, [&turns] { ++turns; }));
  EXPECT_FALSE(gave_up);
  EXPECT_GE(turns, 5);
}

// Where the environment flushes inline, every flush happens in the thread that waits, and a
// failed one is still told.
TEST(BackgroundSync, FlushesInTheWaitingThreadWhereTheEnvironmentFlushesInline) {
  testing::MemoryEnv env;
  env.SetFlushesInline(true);
  std::vector<UniqueFd> files;
  for (const char* name : {"/A", "/B", "/C"}) {
    env.MakeFile(name, name);
    files.emplace_back(env, env.Open(name, O_RDONLY | O_CLOEXEC, 0));
    ASSERT_TRUE(files.back().valid());
  }
  std::set<std::thread::id> flushed_by;
  BackgroundSync sync(env, 2, [&](int fd) {
    flushed_by.insert(std::this_thread::get_id());
    if (fd == files[1].get()) {
      errno = EIO;
      return -1;
    }
    return 0;
  });
  for (const UniqueFd& file : files) sync.Add(file.get());
  EXPECT_FALSE(sync.WaitFor(1, 3));
  EXPECT_EQ(sync.SyncedThrough(), 3u);
  EXPECT_EQ(sync.FlushError(2), EIO);
  EXPECT_EQ(sync.FlushError(3), 0);
  EXPECT_EQ(flushed_by, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(FlushTogether, FlushesEveryDescriptorAndTellsEachOnesError) {
  TempDir dir;
  dir.Write("A", "a");
  const UniqueFd a(PosixEnvironment(), ::open(dir.Path("A").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a.valid());
  const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(closed);
  const std::vector<int> errors =
      FlushTogether(PosixEnvironment(), {a.get(), -1, closed, a.get()}, ::fsync);
  EXPECT_EQ(errors, (std::vector<int>{0, EBADF, EBADF, 0}));
}

}  // namespace
}  // namespace setup::platform
