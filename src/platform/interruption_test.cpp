#include "platform/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// Two replacements in progress, as when a key is written during a copy, one committed, and
// then `signal`. Returns false if the replacements could not be made.
bool RaiseDuringReplacements(const TempDir& dir, int signal) {
  RunState run(PosixEnvironment());
  ReplacementFile copy(run);
  ReplacementFile key(run);
  ReplacementFile done(run);
  if (!copy.Create(dir.Path("GROSS.DAT")) || !WriteAll(run.env, copy.fd(), "half of the new") ||
      !key.Create(dir.Path("Server.ini")) || !done.Create(dir.Path("FERTIG.DAT")) ||
      !WriteAll(run.env, done.fd(), "new")) {
    return false;
  }
  done.Commit(0644);
  ::raise(signal);
  return true;
}

// In a child process (EXPECT_EXIT), with the handlers as setup-cli has them.
void InterruptReplacements(const TempDir& dir, int signal) {
  EndCleanlyOnSignals({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
  std::exit(RaiseDuringReplacements(dir, signal) ? 0 : 1);
}

TEST(EndCleanlyOnSignals, RemovesTheTemporaryFilesAndEndsWith128PlusTheSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    TempDir dir;
    dir.Write("GROSS.DAT", "old");
    dir.Write("Server.ini", "[Server]\r\n");
    EXPECT_EXIT(InterruptReplacements(dir, signal), ::testing::ExitedWithCode(128 + signal), "")
        << strsignal(signal);
    EXPECT_EQ(dir.List(), "FERTIG.DAT GROSS.DAT Server.ini") << strsignal(signal);
    EXPECT_EQ(dir.Read("GROSS.DAT"), "old");
    EXPECT_EQ(dir.Read("FERTIG.DAT"), "new");  // a committed file is no longer ours to remove
  }
}

TEST(EndCleanlyOnSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  TempDir dir;
  dir.Write("GROSS.DAT", "old");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        InterruptReplacements(dir, SIGHUP);
      },
      ::testing::ExitedWithCode(0), "");
  // The run went on; its unfinished replacements were removed as it ended normally.
  EXPECT_EQ(dir.List(), "FERTIG.DAT GROSS.DAT");
}

}  // namespace
}  // namespace setup::platform
