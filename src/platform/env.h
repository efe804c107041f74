// The environment: every call that the installer makes to the file system, the clock and the
// process table goes through one object of this interface.
//
// The real one (PosixEnv, posix_env.cpp) is the only place that makes those system calls. An
// in-memory one lets tests and fuzz targets run whole updates without a disk, and a wrapper
// can fail any call or cut the power.
//
// The methods mirror the system calls they stand for, one for one: they take the same
// arguments and, on failure, return -1 (or nothing) with errno set as that call would. Code
// above therefore keeps its errno handling unchanged. Descriptors are the environment's own
// numbers; they mean something only to the environment that gave them.
#pragma once

#include <dirent.h>    // DT_* constants only
#include <fcntl.h>     // O_* and AT_* constants only
#include <sys/stat.h>  // struct stat and S_IS* only
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace setup::platform {

// One entry of a folder listing: its name and its kind as a folder gives it (a d_type value:
// DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN).
struct FolderEntry {
  std::string name;
  unsigned char type = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Descriptors.
  virtual int Open(const char* path, int flags, mode_t mode = 0) = 0;
  virtual int OpenAt(int dir_fd, const char* path, int flags, mode_t mode = 0) = 0;
  virtual int Close(int fd) = 0;
  virtual int DuplicateFd(int fd) = 0;  // F_DUPFD_CLOEXEC
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) = 0;
  virtual off_t Seek(int fd, off_t offset, int whence) = 0;
  virtual int Truncate(int fd, off_t length) = 0;
  virtual ssize_t CopyFileRange(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                                size_t count) = 0;
  virtual int GetStatusFlags(int fd) = 0;             // F_GETFL
  virtual int SetStatusFlags(int fd, int flags) = 0;  // F_SETFL
  virtual int Lock(int fd, int operation) = 0;        // flock
  // The folder `dir_fd` lists; the descriptor stays open and is read from its start.
  virtual std::optional<std::vector<FolderEntry>> ListFolder(int dir_fd) = 0;

  // Status.
  virtual int Stat(const char* path, struct stat* st) = 0;
  virtual int LinkStat(const char* path, struct stat* st) = 0;  // lstat
  virtual int FdStat(int fd, struct stat* st) = 0;              // fstat
  virtual int StatAt(int dir_fd, const char* path, struct stat* st, int flags) = 0;
  virtual int Access(int dir_fd, const char* path, int mode, int flags) = 0;  // faccessat
  virtual ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) = 0;
  virtual std::optional<std::string> RealPath(const char* path) = 0;

  // Changes to folders.
  virtual int MakeFolderAt(int dir_fd, const char* path, mode_t mode) = 0;  // mkdirat
  virtual int UnlinkAt(int dir_fd, const char* path, int flags) = 0;
  virtual int RenameAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
                       unsigned flags) = 0;  // renameat2
  virtual int LinkAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
                     int flags) = 0;
  virtual int SymlinkAt(const char* target, int dir_fd, const char* path) = 0;
  virtual int ChangeMode(int fd, mode_t mode) = 0;                // fchmod
  virtual int ChangeOwner(int fd, uid_t owner, gid_t group) = 0;  // fchown
  virtual int ChangeOwnerAt(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) = 0;

  // Flushing.
  virtual int Sync(int fd) = 0;      // fsync
  virtual int DataSync(int fd) = 0;  // fdatasync
  // sync_file_range with SYNC_FILE_RANGE_WRITE: starts writing back, waits for nothing.
  virtual int StartWriteBack(int fd, off_t offset, off_t length) = 0;
  // True when a flush costs no time worth overlapping with other work (a file system held in
  // memory): files are then flushed in the thread that waits for them, and no thread is
  // started for flushing.
  virtual bool FlushesInline() { return false; }

  // The process.
  virtual std::string CurrentDirectory() = 0;  // "" when it cannot be told; errno says why
  virtual int ChangeDirectory(const char* path) = 0;
  virtual uid_t EffectiveUser() = 0;
  virtual gid_t EffectiveGroup() = 0;
  virtual pid_t ProcessId() = 0;
  virtual bool ProcessExists(pid_t pid) = 0;  // kill(pid, 0)
  // Starts `path` with `args` (args[0] included) detached from this process, inheriting only
  // standard input, output and error. Returns 0 once it runs, else the errno of the failure.
  virtual int Execute(const std::string& path, const std::vector<std::string>& args) = 0;

  // The clock.
  virtual std::time_t Now() = 0;
};

// The real environment of the machine.
Env& PosixEnvironment();

}  // namespace setup::platform
