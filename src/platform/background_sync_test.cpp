#include "platform/background_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

TEST(BackgroundSync, TellsWhichRangesASyncCovered) {
  TempDir dir;
  dir.Write("A", "a");
  dir.Write("B", "b");
  const UniqueFd a(::open(dir.Path("A").c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd b(::open(dir.Path("B").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a.valid() && b.valid());
  // A descriptor that is no open file stands for a file whose sync fails.
  const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(closed);

  BackgroundSync sync(1);
  EXPECT_EQ(sync.Add(a.get()), 1u);
  EXPECT_TRUE(sync.WaitFor(1, 1));
  EXPECT_GE(sync.SyncedThrough(), 1u);
  EXPECT_EQ(sync.Add(closed), 2u);
  EXPECT_FALSE(sync.WaitFor(2, 2));
  // A later round succeeds again.
  EXPECT_EQ(sync.Add(b.get()), 3u);
  EXPECT_TRUE(sync.WaitFor(3, 3));
  // A range that takes in the failed file is not durable as a whole.
  EXPECT_FALSE(sync.WaitFor(1, 3));
}

TEST(BackgroundSync, AWaitForASlowDiskGivesTheCallerItsTurns) {
  TempDir dir;
  dir.Write("A", "a");
  const UniqueFd a(::open(dir.Path("A").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a.valid());
  // A disk that takes 200 ms for a sync.
  BackgroundSync sync(1, [](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
  });
  int turns = 0;
  sync.Add(a.get());
  EXPECT_TRUE(sync.WaitFor(1, 1, [&turns] { ++turns; }));
  // About one turn per 10 ms; a loaded machine may give fewer.
  EXPECT_GE(turns, 5);
}

}  // namespace
}  // namespace setup::platform
