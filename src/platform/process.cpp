#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace setup::platform {
namespace {

bool HasExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string ProgramFile(const std::string& program) {
  const std::string resolved = ResolvePath(program);
  if (FileExists(resolved) || HasExtension(resolved)) return resolved;
  const std::string with_exe = ResolvePath(program + ".exe");
  return FileExists(with_exe) ? with_exe : resolved;
}

// Makes every descriptor from 3 on close on exec, so the program inherits only standard
// input, output and error: whatever this process opened without that flag (a library's file,
// a transcript) stays ours. `highest` bounds the search where the kernel cannot do it at once.
void CloseOthersOnExec(int highest) {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd <= highest; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Runs in the grandchild after fork(): only async-signal-safe calls from here on.
[[noreturn]] void ExecOrReport(const char* path, char* const argv[], int report_fd,
                               int highest_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGCHLD, SIGINT, SIGQUIT}) signal(sig, SIG_DFL);
  CloseOthersOnExec(highest_fd);
  execv(path, argv);
  const int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

StartResult StartProgram(const std::string& program, const std::vector<std::string>& args) {
  StartResult result;
  result.program_path = ProgramFile(program);
  // Run as root, a program behind a link that may not be followed would be anyone's.
  if (LookUpPath(result.program_path).forbidden_link) {
    result.error = EACCES;
    return result;
  }

  std::vector<std::string> words{result.program_path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The started program is a grandchild: its parent exits at once and is reaped here, so the
  // program belongs to init and is never a zombie of ours. A pipe closed on exec tells whether
  // the exec succeeded.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  rlimit limit{};
  const int highest_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                             ? static_cast<int>(limit.rlim_cur) - 1
                             : 65535;
  const pid_t child = ::fork();
  if (child < 0) {
    result.error = errno;
    return result;
  }
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      const int error = errno;
      (void)!write(pipe_fds[1], &error, sizeof error);
      _exit(1);
    }
    if (grandchild > 0) _exit(0);
    ExecOrReport(argv[0], argv.data(), pipe_fds[1], highest_fd);
  }
  write_end.Close();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  result.started = n == 0;
  result.error = result.started ? 0 : (n == sizeof error ? error : EIO);
  return result;
}

}  // namespace setup::platform
