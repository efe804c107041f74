// The platform layer reaches the disk, the clock and the process table only through the
// environment in place (CurrentEnv): an environment that answers otherwise than the machine
// changes what these functions do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "platform/short_date.h"
#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// Passes every call on to the machine; a test overrides the few it answers itself.
class MachineEnv : public Env {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    return real_.Open(path, flags, mode);
  }
  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    return real_.OpenAt(dir_fd, path, flags, mode);
  }
  int Close(int fd) override { return real_.Close(fd); }
  int DuplicateFd(int fd) override { return real_.DuplicateFd(fd); }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    return real_.Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return real_.Write(fd, buffer, count);
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    return real_.PRead(fd, buffer, count, offset);
  }
  off_t Seek(int fd, off_t offset, int whence) override { return real_.Seek(fd, offset, whence); }
  int Truncate(int fd, off_t length) override { return real_.Truncate(fd, length); }
  ssize_t CopyFileRange(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                        size_t count) override {
    return real_.CopyFileRange(in_fd, in_offset, out_fd, out_offset, count);
  }
  int GetStatusFlags(int fd) override { return real_.GetStatusFlags(fd); }
  int SetStatusFlags(int fd, int flags) override { return real_.SetStatusFlags(fd, flags); }
  int Lock(int fd, int operation) override { return real_.Lock(fd, operation); }
  std::optional<std::vector<FolderEntry>> ListFolder(int dir_fd) override {
    return real_.ListFolder(dir_fd);
  }
  int Stat(const char* path, struct stat* st) override { return real_.Stat(path, st); }
  int LinkStat(const char* path, struct stat* st) override { return real_.LinkStat(path, st); }
  int FdStat(int fd, struct stat* st) override { return real_.FdStat(fd, st); }
  int StatAt(int dir_fd, const char* path, struct stat* st, int flags) override {
    return real_.StatAt(dir_fd, path, st, flags);
  }
  int Access(int dir_fd, const char* path, int mode, int flags) override {
    return real_.Access(dir_fd, path, mode, flags);
  }
  ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) override {
    return real_.ReadLinkAt(dir_fd, path, buffer, size);
  }
  std::optional<std::string> RealPath(const char* path) override { return real_.RealPath(path); }
  int MakeFolderAt(int dir_fd, const char* path, mode_t mode) override {
    return real_.MakeFolderAt(dir_fd, path, mode);
  }
  int UnlinkAt(int dir_fd, const char* path, int flags) override {
    return real_.UnlinkAt(dir_fd, path, flags);
  }
  int RenameAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
               unsigned flags) override {
    return real_.RenameAt(from_dir_fd, from, to_dir_fd, to, flags);
  }
  int LinkAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to, int flags) override {
    return real_.LinkAt(from_dir_fd, from, to_dir_fd, to, flags);
  }
  int SymlinkAt(const char* target, int dir_fd, const char* path) override {
    return real_.SymlinkAt(target, dir_fd, path);
  }
  int ChangeMode(int fd, mode_t mode) override { return real_.ChangeMode(fd, mode); }
  int ChangeOwner(int fd, uid_t owner, gid_t group) override {
    return real_.ChangeOwner(fd, owner, group);
  }
  int ChangeOwnerAt(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) override {
    return real_.ChangeOwnerAt(dir_fd, path, owner, group, flags);
  }
  int Sync(int fd) override { return real_.Sync(fd); }
  int DataSync(int fd) override { return real_.DataSync(fd); }
  int StartWriteBack(int fd, off_t offset, off_t length) override {
    return real_.StartWriteBack(fd, offset, length);
  }
  std::string CurrentDirectory() override { return real_.CurrentDirectory(); }
  int ChangeDirectory(const char* path) override { return real_.ChangeDirectory(path); }
  uid_t EffectiveUser() override { return real_.EffectiveUser(); }
  pid_t ProcessId() override { return real_.ProcessId(); }
  bool ProcessExists(pid_t pid) override { return real_.ProcessExists(pid); }
  int Execute(const std::string& path, const std::vector<std::string>& args) override {
    return real_.Execute(path, args);
  }
  std::time_t Now() override { return real_.Now(); }

 private:
  Env& real_ = PosixEnvironment();
};

TEST(EnvRouting, ProgramsAreStartedByTheEnvironment) {
  struct RecordingEnv : MachineEnv {
    int Execute(const std::string& path, const std::vector<std::string>& args) override {
      started.push_back(path);
      started.insert(started.end(), args.begin(), args.end());
      return ENOEXEC;
    }
    std::vector<std::string> started;
  } env;
  TempDir dir;
  dir.Write("Palix.exe", "");
  const UseEnv in_place(env);
  const StartResult result = StartProgram(dir.Path("Palix"), {"/S", "a b"});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error, ENOEXEC);
  EXPECT_EQ(result.program_path, dir.Path("Palix.exe"));
  EXPECT_EQ(env.started,
            (std::vector<std::string>{dir.Path("Palix.exe"), dir.Path("Palix.exe"), "/S", "a b"}));
}

TEST(EnvRouting, DescriptorsAreClosedByTheEnvironment) {
  struct RecordingEnv : MachineEnv {
    int Close(int fd) override {
      closed.push_back(fd);
      return MachineEnv::Close(fd);
    }
    std::vector<int> closed;
  } env;
  TempDir dir;
  const UseEnv in_place(env);
  const int fd = env.Open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  { UniqueFd owned(fd); }
  EXPECT_EQ(env.closed, std::vector<int>{fd});
}

TEST(EnvRouting, TodayIsTheEnvironmentsDay) {
  struct FixedClock : MachineEnv {
    std::time_t Now() override { return 86400 * 365; }  // 1 January 1971
  } env;
  const UseEnv in_place(env);
  EXPECT_EQ(ShortDateToday(), ShortDate(86400 * 365));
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
    struct OtherProcess : MachineEnv {
      int Open(const char* path, int flags, mode_t mode) override {
        if (!locks_listed && std::strcmp(path, "/proc/locks") == 0) {
          errno = ENOENT;
          return -1;
        }
        return MachineEnv::Open(path, flags, mode);
      }
      pid_t ProcessId() override { return MachineEnv::ProcessId() + 1; }
      bool locks_listed = true;
    } env;
    env.locks_listed = c.locks_listed;
    TempDir dir;
    const UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    const UseEnv in_place(env);
    const std::optional<pid_t> holder = FolderLockHolder(dir.path());
    if (c.locks_listed) {
      EXPECT_EQ(holder, std::optional<pid_t>(::getpid()));
    } else {
      EXPECT_EQ(holder, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace setup::platform
