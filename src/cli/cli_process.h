// Runs setup-cli as a child process for the whole-run tests: its standard input is a pipe the
// test writes answers to, and its standard error (what a person sees) is read back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace setup::cli {

// How the child is started beyond its arguments.
struct CliSetup {
  // Standard output goes to a pipe that the test never reads but may close (CloseStdout);
  // otherwise it is the test's own.
  bool pipe_stdout = false;
  // Signals the child inherits as ignored, as under nohup. Every other signal starts with its
  // default action and unblocked, as from a shell, whatever the test process does with it.
  std::vector<int> ignored_signals;
};

class CliProcess {
 public:
  // Starts setup-cli with `args` in the current directory.
  explicit CliProcess(const std::vector<std::string>& args, const CliSetup& setup = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard error until it holds `text`. Returns false if `text` has not appeared
  // after `seconds` or the program closed its standard error.
  bool WaitForOutput(std::string_view text, int seconds = 20);

  // Lets the program run for `duration`, reading its standard error meanwhile so that it never
  // waits for the test to read.
  void LetRun(std::chrono::microseconds duration);

  // Writes `text` to the program's standard input.
  void Input(std::string_view text);

  // Sends `signal` to the program.
  void Signal(int signal);

  // Closes the test's end of the standard output pipe: the program's next write there meets
  // a pipe without a reader. Requires CliSetup::pipe_stdout.
  void CloseStdout();

  // Closes standard input, reads the rest of standard error and waits for the program to end.
  // Returns its exit status, or -1 when it did not exit normally. A program still running after
  // `seconds` is killed (-1), so that a run that never ends fails its test instead of hanging.
  int Wait(int seconds = 120);

  const std::string& output() const { return output_; }

 private:
  // Reads what is available within `timeout_ms`; returns false at the end of the output.
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int stdout_fd_ = -1;
  std::string output_;
};

// A run from start to end: `input` is written to standard input, which is then closed.
struct CliRun {
  int status;
  std::string output;                   // standard error
  std::vector<std::string> transcript;  // the transcript's lines
};
CliRun RunCli(const std::vector<std::string>& args, std::string_view input,
              const std::string& transcript_path);

// The lines of a transcript file.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace setup::cli
