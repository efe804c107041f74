#include "platform/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

TEST(FolderLock, AnotherProcessWaitsUntilItIsReleased) {
  RunState run(PosixEnvironment());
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
    FolderLock second(run, dir.Path("Palix"));
    const int marker = ::creat(dir.Path("Palix/second").c_str(), 0644);
    ::_exit(told && second.held() && marker >= 0 ? 0 : 1);
  }
  std::optional<FolderLock> lock;
  lock.emplace(run, dir.Path("PALIX"));
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(FileExists(run, dir.Path("Palix/second"))) << "the second lock did not wait";
  lock.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.List("Palix"), "second");  // the lock itself left nothing behind
}

// Anybody who can open a folder can lock it. A hold of another user's (neither root nor the
// folder's owner) is no run of ours: it is not waited for, its holder is named, and the caller
// goes on without the lock; the folder holds nothing of it.
TEST(FolderLock, DoesNotWaitForTheHoldOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hold the lock as another user";
  constexpr uid_t kOther = 65534;  // nobody
  TempDir dir;
  dir.MakeDir("Palix");
  const std::string folder = dir.Path("Palix");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Opened as root (the scratch folder is root's alone), held as the other user.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0 || ::flock(fd, LOCK_EX) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not lock the folder";
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    ::alarm(5);  // a lock that waits for the other user's hold ends here
    std::optional<pid_t> named;
    bool waited = false;
    RunState own(PosixEnvironment());
    const FolderLock lock(
        own, folder, [&waited](std::optional<pid_t>) { waited = true; },
        [&named](std::optional<pid_t> holder) { named = holder; });
    ::_exit(!lock.held() && !waited && named == other ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(WIFSIGNALED(status)) << "waited for the other user's hold";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "held, or waited, or did not name the holder";
  EXPECT_EQ(dir.List("Palix"), "");
}

// A run holds the lock on its installation and takes it again to write a key: within the run
// that does not wait, and another process waits until the last hold is released, told
// who holds it.
TEST(FolderLock, TakenAgainInOneProcessItCountsAndAnotherProcessHearsWhoHoldsIt) {
  RunState run(PosixEnvironment());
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
    FolderLock second(run, dir.Path("Palix"), [&](std::optional<pid_t> who) {
      waited = true;
      holder = who;
      (void)!::write(heard[1], "w", 1);
    });
    const int marker = ::creat(dir.Path("Palix/second").c_str(), 0644);
    ::_exit(told && waited && holder == parent && second.held() && marker >= 0 ? 0 : 1);
  }
  std::optional<FolderLock> outer;
  outer.emplace(run, dir.Path("Palix"));
  ASSERT_TRUE(outer->held());
  {
    const FolderLock inner(run, dir.Path("PALIX"), [](std::optional<pid_t>) {
      ADD_FAILURE() << "the second hold in one process waited";
    });
    EXPECT_TRUE(inner.held());
  }
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  char byte;
  ASSERT_EQ(::read(heard[0], &byte, 1), 1);  // the other process is about to wait
  // Released by the inner hold, the lock would have let it through by now; it still waits.
  {
    const FolderLock again(run, dir.Path("Palix"));
    EXPECT_TRUE(again.held());
  }
  EXPECT_FALSE(FileExists(run, dir.Path("Palix/second")));
  outer.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {go[0], go[1], heard[0], heard[1]}) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.List("Palix"), "second");
}

TEST(FolderLock, AFolderThatCannotBeLockedIsNotHeld) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("file", "");
  for (const char* path : {"missing", "file"}) {
    EXPECT_FALSE(FolderLock(run, dir.Path(path)).held()) << path;
  }
  EXPECT_EQ(dir.List(), "file");
}

}  // namespace
}  // namespace setup::platform
