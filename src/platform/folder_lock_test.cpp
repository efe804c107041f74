#include "platform/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

TEST(FolderLock, AnotherProcessWaitsUntilItIsReleased) {
  TempDir dir;
  dir.MakeDir("Palix");
  // The other process is forked before the lock is taken: a forked copy of the lock's
  // descriptor would hold the lock too.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    const bool told = ::read(go[0], &byte, 1) == 1;
    FolderLock second(dir.Path("Palix"));
    const int marker = ::creat(dir.Path("Palix/second").c_str(), 0644);
    ::_exit(told && second.held() && marker >= 0 ? 0 : 1);
  }
  std::optional<FolderLock> lock;
  lock.emplace(dir.Path("PALIX"));
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(FileExists(dir.Path("Palix/second"))) << "the second lock did not wait";
  lock.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.List("Palix"), "second");  // the lock itself left nothing behind
}

// A run holds the lock on its installation and takes it again to write a key: within one
// process that does not wait, and another process waits until the last hold is released, told
// who holds it.
TEST(FolderLock, TakenAgainInOneProcessItCountsAndAnotherProcessHearsWhoHoldsIt) {
  TempDir dir;
  dir.MakeDir("Palix");
  int go[2];
  int heard[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(heard), 0);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    const bool told = ::read(go[0], &byte, 1) == 1;
    std::optional<pid_t> holder;
    bool waited = false;
    FolderLock second(dir.Path("Palix"), [&](std::optional<pid_t> who) {
      waited = true;
      holder = who;
      (void)!::write(heard[1], "w", 1);
    });
    const int marker = ::creat(dir.Path("Palix/second").c_str(), 0644);
    ::_exit(told && waited && holder == parent && second.held() && marker >= 0 ? 0 : 1);
  }
  std::optional<FolderLock> outer;
  outer.emplace(dir.Path("Palix"));
  ASSERT_TRUE(outer->held());
  {
    const FolderLock inner(dir.Path("PALIX"), [](std::optional<pid_t>) {
      ADD_FAILURE() << "the second hold in one process waited";
    });
    EXPECT_TRUE(inner.held());
  }
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  char byte;
  ASSERT_EQ(::read(heard[0], &byte, 1), 1);  // the other process is about to wait
  // Released by the inner hold, the lock would have let it through by now; it still waits.
  {
    const FolderLock again(dir.Path("Palix"));
    EXPECT_TRUE(again.held());
  }
  EXPECT_FALSE(FileExists(dir.Path("Palix/second")));
  outer.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {go[0], go[1], heard[0], heard[1]}) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.List("Palix"), "second");
}

TEST(FolderLock, AFolderThatCannotBeLockedIsNotHeld) {
  TempDir dir;
  dir.Write("file", "");
  for (const char* path : {"missing", "file"}) {
    EXPECT_FALSE(FolderLock(dir.Path(path)).held()) << path;
  }
  EXPECT_EQ(dir.List(), "file");
}

}  // namespace
}  // namespace setup::platform
