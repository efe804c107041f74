// The real environment: the one file that makes the system calls of the file system, the clock
// and the process table.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/env.h"

namespace setup::platform {
namespace {

// Makes every descriptor from 3 on close on exec, so the program inherits only standard
// input, output and error: whatever this process opened without that flag (a library's file,
// a transcript) stays ours. `highest` bounds the search where the kernel cannot do it at once.
void CloseOthersOnExec(int highest) {
  // The descriptors are marked rather than closed because the report pipe is among them and must
  // work until the exec succeeds. On a kernel without this call or flag the loop below does the
  // same one by one.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd <= highest; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    // Numbers that are not open fail in F_GETFD and are skipped.
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Runs in the grandchild after fork(): only async-signal-safe calls from here on.
[[noreturn]] void ExecOrReport(const char* path, char* const argv[], int report_fd,
                               int highest_fd) {
  // The signal mask survives an exec, so a signal blocked in this process would stay blocked in
  // the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals also stay ignored across an exec, unlike handlers, which the kernel resets by
  // itself.
  for (int sig : {SIGPIPE, SIGXFSZ, SIGCHLD, SIGINT, SIGQUIT}) signal(sig, SIG_DFL);
  CloseOthersOnExec(highest_fd);
  execv(path, argv);
  // execv returns only on failure. Its errno is saved first because the write below may change it.
  const int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  // _exit skips exit handlers and the flushing of stdio buffers, both of which are copies of the
  // parent's.
  _exit(127);
}

// Most methods forward to one system call and hand back its raw result, so a caller must read
// errno before making another call. The class holds no state, which lets one instance serve the
// whole process.
class PosixEnv final : public Env {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    return ::openat(dir_fd, path, flags, mode);
  }
  int Close(int fd) override { return ::close(fd); }
  // A plain dup would clear the close-on-exec flag on the new descriptor.
  int DuplicateFd(int fd) override { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
  ssize_t Read(int fd, void* buffer, size_t count) override { return ::read(fd, buffer, count); }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return ::write(fd, buffer, count);
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    return ::pread(fd, buffer, count, offset);
  }
  off_t Seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  int Truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  ssize_t CopyFileRange(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                        size_t count) override {
    return ::copy_file_range(in_fd, in_offset, out_fd, out_offset, count, 0);
  }
  int GetStatusFlags(int fd) override { return ::fcntl(fd, F_GETFL); }
  int SetStatusFlags(int fd, int flags) override { return ::fcntl(fd, F_SETFL, flags); }
  // An flock lock belongs to the open file, not to the descriptor: a duplicate shares it, and
  // closing one of the two does not release it.
  int Lock(int fd, int operation) override { return ::flock(fd, operation); }

  std::optional<std::vector<FolderEntry>> ListFolder(int dir_fd) override {
    // closedir will close the descriptor it was given, so it gets a copy and the caller's stays
    // open. Both share one read position, which is why the stream is rewound before reading;
    // otherwise a second listing would begin where the first ended.
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
      // A failed fdopendir does not take over the copy, so it is closed here, with errno kept from
      // being overwritten by close.
      const int error = errno;
      ::close(copy);
      errno = error;
      return std::nullopt;
    }
    ::rewinddir(dir.get());
    std::vector<FolderEntry> entries;
    // readdir returns null at the end and on an error alike; only errno tells them apart. It is
    // cleared before each call, as the work in the loop may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
      errno = 0;
    }
    // A listing cut short by an error is dropped, so a caller never takes part of a folder for the
    // whole. An empty folder gives an empty vector instead.
    if (errno != 0) return std::nullopt;
    return entries;
  }

  int Stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int LinkStat(const char* path, struct stat* st) override { return ::lstat(path, st); }
  int FdStat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int StatAt(int dir_fd, const char* path, struct stat* st, int flags) override {
    return ::fstatat(dir_fd, path, st, flags);
  }
  int Access(int dir_fd, const char* path, int mode, int flags) override {
    return ::faccessat(dir_fd, path, mode, flags);
  }
  // The target is written without a closing NUL; only the returned length tells where it ends.
  ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) override {
    return ::readlinkat(dir_fd, path, buffer, size);
  }
  std::optional<std::string> RealPath(const char* path) override {
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path, nullptr), ::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
  }

  int MakeFolderAt(int dir_fd, const char* path, mode_t mode) override {
    return ::mkdirat(dir_fd, path, mode);
  }
  int UnlinkAt(int dir_fd, const char* path, int flags) override {
    return ::unlinkat(dir_fd, path, flags);
  }
  int RenameAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
               unsigned flags) override {
    return ::renameat2(from_dir_fd, from, to_dir_fd, to, flags);
  }
  int LinkAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to, int flags) override {
    return ::linkat(from_dir_fd, from, to_dir_fd, to, flags);
  }
  int SymlinkAt(const char* target, int dir_fd, const char* path) override {
    return ::symlinkat(target, dir_fd, path);
  }
  int ChangeMode(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int ChangeOwner(int fd, uid_t owner, gid_t group) override { return ::fchown(fd, owner, group); }
  int ChangeOwnerAt(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) override {
    return ::fchownat(dir_fd, path, owner, group, flags);
  }

  int Sync(int fd) override { return ::fsync(fd); }
  int DataSync(int fd) override { return ::fdatasync(fd); }
  // Only starts writing the range and does not make it durable; that still takes Sync or DataSync.
  int StartWriteBack(int fd, off_t offset, off_t length) override {
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
  }

  std::string CurrentDirectory() override {
    // With a null buffer getcwd allocates one of the needed size, which must be freed. On failure
    // the result is an empty string.
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), ::free);
    return cwd ? std::string(cwd.get()) : std::string();
  }
  int ChangeDirectory(const char* path) override { return ::chdir(path); }
  uid_t EffectiveUser() override { return ::geteuid(); }
  gid_t EffectiveGroup() override { return ::getegid(); }
  pid_t ProcessId() override { return ::getpid(); }
  // Signal 0 sends nothing and only checks the process id. EPERM means that the process exists
  // under another user, so only ESRCH counts as absent.
  bool ProcessExists(pid_t pid) override { return ::kill(pid, 0) == 0 || errno != ESRCH; }

  // The started program is a grandchild: its parent exits at once and is reaped here, so the
  // program belongs to init and is never a zombie of ours. A pipe closed on exec tells whether
  // the exec succeeded.
  int Execute(const std::string& path, const std::vector<std::string>& args) override {
    // The argument array is built before fork because the children may not allocate memory. It
    // borrows the strings of args, whose first element serves as the program's argv[0].
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    rlimit limit{};
    // Keeps the fallback loop bounded: a limit of 1024 gives 1023, while an unlimited or
    // unreadable one gives 65535.
    const int highest_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                               ? static_cast<int>(limit.rlim_cur) - 1
                               : 65535;
    const pid_t child = ::fork();
    if (child < 0) {
      const int error = errno;
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      return error;
    }
    if (child == 0) {
      const pid_t grandchild = fork();
      if (grandchild < 0) {
        // A failed second fork is reported through the same pipe as a failed exec, so the parent
        // handles both alike.
        const int error = errno;
        (void)!write(pipe_fds[1], &error, sizeof error);
        _exit(1);
      }
      if (grandchild > 0) _exit(0);
      ExecOrReport(path.c_str(), argv.data(), pipe_fds[1], highest_fd);
    }
    ::close(pipe_fds[1]);
    // The parent's write end had to be closed before reading, or the read below would never see
    // the end of the pipe.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(pipe_fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipe_fds[0]);
    // A successful exec closes the last write end, so the read returns 0 bytes. A whole int is the
    // errno from a child; anything else becomes EIO.
    if (n == 0) return 0;
    return n == static_cast<ssize_t>(sizeof error) ? error : EIO;
  }

  std::time_t Now() override { return std::time(nullptr); }
};

}  // namespace

Env& PosixEnvironment() {
  static PosixEnv env;
  return env;
}

}  // namespace setup::platform
