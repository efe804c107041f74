// Runs setup-cli as a child process for the whole-run tests: its standard input is a pipe the
// test writes answers to, and its standard error (what a person sees) is read back.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace setup::cli {

class CliProcess {
 public:
  // Starts setup-cli with `args` in the current directory.
  explicit CliProcess(const std::vector<std::string>& args);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads standard error until it holds `text`. Returns false if `text` has not appeared
  // after `seconds` or the program closed its standard error.
  bool WaitForOutput(std::string_view text, int seconds = 20);

  // Writes `text` to the program's standard input.
  void Input(std::string_view text);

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
