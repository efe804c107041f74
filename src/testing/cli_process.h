// Runs setup-cli as a child process for the whole-run tests: its standard input is a pipe the
// test writes answers to, and its standard error (what a person sees) is read back. Its
// standard output is the test's own unless the test asks to read it or to close it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace setup::testing {

// Where the child's standard output goes.
enum class ChildStdout {
  Inherit,  // the test's standard output
  Capture,  // a pipe read back into standard_output(), which the test may close (CloseStdout)
  Closed,   // no descriptor 1 at all, as after `setup-cli >&-`
};

// How the child is started beyond its arguments. Every field has its default, so a test names
// only those it sets (CliSetup{.stdout_mode = ChildStdout::Capture}).
struct CliSetup {
  ChildStdout stdout_mode = ChildStdout::Inherit;
  // Signals the child inherits as ignored, as under nohup. Every other signal starts with its
  // default action and unblocked, as from a shell, whatever the test process does with it.
  std::vector<int> ignored_signals = {};
  // A file opened as standard input instead of the pipe that Input writes to ("" for the pipe).
  std::string stdin_path = {};
  // A file opened for writing as standard output, whatever stdout_mode says ("" for none).
  std::string stdout_path = {};
  // A program (found on PATH) and its arguments that run setup-cli, such as strace with the
  // options that record its calls; empty to start setup-cli itself.
  std::vector<std::string> wrapper = {};
  // The setup-cli to start, such as a copy of it elsewhere ("" for the one built).
  std::string program = {};
  // The directory the child starts in ("" for the test's own).
  std::string cwd = {};
};

class CliProcess {
 public:
  using Stdout = ChildStdout;

  // Starts setup-cli with `args`, in the current directory unless `setup` names another.
  explicit CliProcess(const std::vector<std::string>& args, const CliSetup& setup = {});
  CliProcess(const std::vector<std::string>& args, Stdout stdout_mode)
      : CliProcess(args, CliSetup{.stdout_mode = stdout_mode}) {}
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard error until it holds `text`. Returns false if `text` has not appeared
  // after `seconds` or the program closed its standard error.
  bool WaitForOutput(std::string_view text, int seconds = 20);

  // Reads standard output (Stdout::Capture) until it holds at least `size` bytes. Returns
  // false if it has not after `seconds` or the program closed it.
  bool WaitForStandardOutput(std::size_t size, int seconds = 20);

  // Lets the program run for `duration`, reading its standard error meanwhile so that it never
  // waits for the test to read.
  void LetRun(std::chrono::microseconds duration);

  // Writes `text` to the program's standard input.
  void Input(std::string_view text);

  // Sends `signal` to the program.
  void Signal(int signal);

  // Closes the test's end of the standard output pipe: the program's next write there meets
  // a pipe without a reader. Requires ChildStdout::Capture.
  void CloseStdout();

  // Closes standard input, reads the rest of the output and waits for the program to end.
  // Returns its exit status, or -1 when it did not exit normally. A program still running after
  // `seconds` is killed (-1), so that a run that never ends fails its test instead of hanging.
  int Wait(int seconds = 120);

  const std::string& output() const { return output_; }
  // The program's peak memory (its largest resident set) in KiB, once Wait has returned.
  long peak_memory_kib() const { return peak_memory_kib_; }
  // What the program wrote to standard output (Stdout::Capture).
  const std::string& standard_output() const { return stdout_; }

 private:
  // Reads what is available within `timeout_ms`; returns false once both outputs have ended.
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int stdout_fd_ = -1;
  std::string output_;
  std::string stdout_;
  long peak_memory_kib_ = 0;
};

// A run from start to end: `input` is written to standard input, which is then closed.
struct CliRun {
  int status;
  std::string output;                   // standard error
  std::vector<std::string> transcript;  // the transcript's lines
  std::string standard_output;          // with ChildStdout::Capture
  long peak_memory_kib = 0;             // the program's largest resident set
};
CliRun RunCli(const std::vector<std::string>& args, std::string_view input,
              const std::string& transcript_path, const CliSetup& setup = {});

// The lines of a transcript file.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace setup::testing
