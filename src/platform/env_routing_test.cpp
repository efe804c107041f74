// The platform layer reaches the disk, the clock and the process table only through the
// environment it is handed (directly or as the run's): an environment that answers otherwise
// than the machine changes what these functions do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "platform/run_state.h"
#include "platform/short_date.h"
#include "platform/unique_fd.h"
#include "testing/forwarding_env.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::ForwardingEnv;
using setup::testing::TempDir;

TEST(EnvRouting, ProgramsAreStartedByTheEnvironment) {
  struct RecordingEnv : ForwardingEnv {
    int Execute(const std::string& path, const std::vector<std::string>& args) override {
      started.push_back(path);
      started.insert(started.end(), args.begin(), args.end());
      return ENOEXEC;
    }
    std::vector<std::string> started;
  } env;
  TempDir dir;
  dir.Write("Palix.exe", "");
  RunState run(env);
  const StartResult result = StartProgram(run, dir.Path("Palix"), {"/S", "a b"});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error, ENOEXEC);
  EXPECT_EQ(result.program_path, dir.Path("Palix.exe"));
  EXPECT_EQ(env.started,
            (std::vector<std::string>{dir.Path("Palix.exe"), dir.Path("Palix.exe"), "/S", "a b"}));
}

TEST(EnvRouting, DescriptorsAreClosedByTheEnvironment) {
  struct RecordingEnv : ForwardingEnv {
    int Close(int fd) override {
      closed.push_back(fd);
      return ForwardingEnv::Close(fd);
    }
    std::vector<int> closed;
  } env;
  TempDir dir;
  const int fd = env.Open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  { UniqueFd owned(env, fd); }
  EXPECT_EQ(env.closed, std::vector<int>{fd});
}

TEST(EnvRouting, TodayIsTheEnvironmentsDay) {
  struct FixedClock : ForwardingEnv {
    std::time_t Now() override { return 86400 * 365; }  // 1 January 1971
  } env;
  EXPECT_EQ(ShortDateToday(env), ShortDate(86400 * 365));
}

// The holder of a folder's lock is looked up in the kernel's list of locks, read through the
// environment: this process holds the lock here, and the environment says it is another one.
TEST(EnvRouting, TheLockHolderIsFoundThroughTheEnvironmentOrNotAtAll) {
  struct Case {
    const char* name;
    bool locks_listed;  // whether /proc/locks can be read
  };
  for (const Case& c : {Case{"listed", true}, Case{"not listed", false}}) {
    SCOPED_TRACE(c.name);
    struct OtherProcess : ForwardingEnv {
      int Open(const char* path, int flags, mode_t mode) override {
        if (!locks_listed && std::strcmp(path, "/proc/locks") == 0) {
          errno = ENOENT;
          return -1;
        }
        return ForwardingEnv::Open(path, flags, mode);
      }
      pid_t ProcessId() override { return ForwardingEnv::ProcessId() + 1; }
      bool locks_listed = true;
    } env;
    env.locks_listed = c.locks_listed;
    TempDir dir;
    const UniqueFd held(PosixEnvironment(),
                        ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    RunState run(env);
    const std::optional<pid_t> holder = FolderLockHolder(run, dir.path());
    if (c.locks_listed) {
      EXPECT_EQ(holder, std::optional<pid_t>(::getpid()));
    } else {
      EXPECT_EQ(holder, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace setup::platform
