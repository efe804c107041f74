// Runs setup-cli as a child process for the whole-run tests: its standard input is a pipe the
// test writes answers to, and its standard error (what a person sees) is read back. Its
// standard output is the test's own unless the test asks to read it or to close it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace setup::cli {

class CliProcess {
 public:
  enum class Stdout {
    Inherit,  // the test's standard output
    Capture,  // a pipe read back into standard_output()
    Closed,   // no descriptor 1 at all, as after `setup-cli >&-`
  };

  // Starts setup-cli with `args` in the current directory.
  explicit CliProcess(const std::vector<std::string>& args, Stdout stdout_mode = Stdout::Inherit);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads standard error until it holds `text`. Returns false if `text` has not appeared
  // after `seconds` or the program closed its standard error.
  bool WaitForOutput(std::string_view text, int seconds = 20);

  // Writes `text` to the program's standard input.
  void Input(std::string_view text);

  // Closes standard input, reads the rest of the output and waits for the program to end.
  // Returns its exit status, or -1 when it did not exit normally. A program still running
  // after `seconds` is killed, so a run that never ends fails its test instead of hanging it.
  int Wait(int seconds = 120);

  const std::string& output() const { return output_; }
  // What the program wrote to standard output (Stdout::Capture).
  const std::string& standard_output() const { return stdout_; }

 private:
  // Reads what is available within `timeout_ms`; returns false once both outputs have ended.
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;  // standard error
  int stdout_fd_ = -1;  // standard output, when captured
  std::string output_;
  std::string stdout_;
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
