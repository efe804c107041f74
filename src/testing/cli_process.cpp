/*
 * Starts a program with pipes on its standard streams and lets a test talk to it under time
 * limits. The constructor prepares pipes, signals and file actions, spawns the child and keeps
 * only the parent's pipe ends. ReadSome does all the reading: the waiting methods and LetRun loop
 * on it, and it collects text in output_ and stdout_ and sets a descriptor to -1 once its stream
 * has ended. Wait closes the input, drains the output and reaps the child, after which the
 * destructor has no process left to kill. RunCli strings these steps into one complete run.
 */
#include "testing/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace setup::testing {

CliProcess::CliProcess(const std::vector<std::string>& args, const CliSetup& setup) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that ended early must not kill the test
  int in[2];
  int out[2];
  // Stays -1 unless standard output is captured; ReadSome and the closing code take -1 as "no such
  // stream".
  int std_out[2] = {-1, -1};
  // O_CLOEXEC keeps the parent's ends out of the child. A child holding the write end of its own
  // input would never see that input end. The copies made by dup2 below do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      (setup.stdout_mode == ChildStdout::Capture && ::pipe2(std_out, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);

  // The signals the installer handles start as a shell would leave them, except those the
  // test wants ignored: an ignored disposition is inherited across exec, so the test process
  // ignores them itself for the moment of the start.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  std::vector<std::pair<int, struct sigaction>> restore;
  for (int sig : setup.ignored_signals) {
    // A signal left in this set would be reset to its default action in the child, which would
    // undo the ignoring.
    sigdelset(&defaults, sig);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old = {};
    ::sigaction(sig, &ignore, &old);
    restore.emplace_back(sig, old);
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &no_signals);

  if (setup.stdout_mode == ChildStdout::Capture)
    posix_spawn_file_actions_adddup2(&actions, std_out[1], 1);
  if (setup.stdout_mode == ChildStdout::Closed) posix_spawn_file_actions_addclose(&actions, 1);
  // File actions run in the order they were added, so this open replaces the pipe already placed
  // on descriptor 0.
  if (!setup.stdin_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, setup.stdin_path.c_str(), O_RDONLY, 0);
  }
  if (!setup.stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, setup.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Last, so that the paths of the files opened above are the test's.
  if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  std::vector<std::string> words = setup.wrapper;
  words.push_back(setup.program.empty() ? SETUP_CLI_PATH : setup.program);
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings of words, so words must not change between here and the spawn.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int error = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Comes before the error check, so that the test process gets its own signal handling back even
  // when the start failed.
  for (const auto& [sig, old] : restore) ::sigaction(sig, &old, nullptr);
  ::close(in[0]);
  ::close(out[1]);
  // The parent must drop its copy of the write end, or reading would not reach the end of the
  // stream when the child exits.
  if (std_out[1] >= 0) ::close(std_out[1]);
  input_fd_ = in[1];
  output_fd_ = out[0];
  stdout_fd_ = std_out[0];
  if (error != 0) throw std::runtime_error("cannot start " + words[0]);
}

CliProcess::~CliProcess() {
  // True only while Wait has not reaped the child. Waiting after the kill keeps it from staying
  // behind as a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (input_fd_ >= 0) ::close(input_fd_);
  if (output_fd_ >= 0) ::close(output_fd_);
  CloseStdout();
}

bool CliProcess::ReadSome(int timeout_ms) {
  struct Stream {
    int* fd;
    std::string* text;
  };
  Stream streams[] = {{&output_fd_, &output_}, {&stdout_fd_, &stdout_}};
  pollfd fds[2];
  nfds_t count = 0;
  for (const Stream& stream : streams) {
    if (*stream.fd >= 0) fds[count++] = {*stream.fd, POLLIN, 0};
  }
  if (count == 0) return false;
  // A timeout also returns true: the result says that a stream may still deliver, not that text
  // arrived, so callers look at the buffers themselves.
  if (::poll(fds, count, timeout_ms) <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    // fds holds only the open streams, so its index need not match: once standard error has ended,
    // fds[0] is standard output.
    Stream& stream = *std::find_if(std::begin(streams), std::end(streams),
                                   [&](const Stream& s) { return *s.fd == fds[i].fd; });
    char buffer[4096];
    const ssize_t n = ::read(*stream.fd, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(*stream.fd);
      *stream.fd = -1;
    } else {
      stream.text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  return output_fd_ >= 0 || stdout_fd_ >= 0;
}

bool CliProcess::WaitForOutput(std::string_view text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (output_.find(text) == std::string::npos) {
    // Reads in slices of 100 ms so that the deadline is noticed in time. The text is searched once
    // more because the last read may have brought it.
    if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

bool CliProcess::WaitForStandardOutput(std::size_t size, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (stdout_.size() < size) {
    // stdout_fd_ needs its own check, since ReadSome goes on returning true while standard error
    // is open.
    if (std::chrono::steady_clock::now() > deadline || stdout_fd_ < 0 || !ReadSome(100)) {
      return stdout_.size() >= size;
    }
  }
  return true;
}

void CliProcess::LetRun(std::chrono::microseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // Rounded down, so that polling does not overrun the deadline: with 2.7 ms left, ReadSome gets
    // 2.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The last fraction of a millisecond, or the time after the output ended, is slept.
    if (left.count() == 0 || !ReadSome(static_cast<int>(left.count()))) {
      std::this_thread::sleep_until(deadline);
      return;
    }
  }
}

void CliProcess::Signal(int signal) { ::kill(pid_, signal); }

void CliProcess::CloseStdout() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}

void CliProcess::Input(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(input_fd_, text.data(), text.size());
    // A write to a program that has closed its input fails here instead of raising SIGPIPE, and
    // the rest of the text is dropped.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int CliProcess::Wait(int seconds) {
  if (input_fd_ >= 0) {
    ::close(input_fd_);
    input_fd_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline && ReadSome(100)) {
  }
  int status = 0;
  // The output ends with the program; a program that still writes at the deadline, or
  // has not ended then, is killed. The program's own resource use comes with its status.
  struct rusage usage {};
  const bool overdue = std::chrono::steady_clock::now() >= deadline;
  // A result of 0 from WNOHANG means still running. If the program has ended, this same call has
  // reaped it and status is valid, so no kill follows.
  if (overdue && ::wait4(pid_, &status, WNOHANG, &usage) == 0) {
    ::kill(pid_, SIGKILL);
    ::wait4(pid_, &status, 0, &usage);
  } else if (!overdue) {
    ::wait4(pid_, &status, 0, &usage);
  }
  peak_memory_kib_ = usage.ru_maxrss;
  // The number may be reused once the child is reaped, so the destructor must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CliRun RunCli(const std::vector<std::string>& args, std::string_view input,
              const std::string& transcript_path, const CliSetup& setup) {
  std::vector<std::string> all{"--transcript", transcript_path};
  all.insert(all.end(), args.begin(), args.end());
  CliProcess process(all, setup);
  process.Input(input);
  const int status = process.Wait();
  return {status, process.output(), ReadLines(transcript_path), process.standard_output(),
          process.peak_memory_kib()};
}

}  // namespace setup::testing
