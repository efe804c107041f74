#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// A program that records its working directory and its arguments, one per line, in a file
// beside itself.
void WriteRecorder(const TempDir& dir, const std::string& name) {
  // printf with a fixed format writes an argument such as "-e" as it is, where echo might take it
  // for an option.
  dir.Write(name,
            "#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/record.tmp\"\n"
            "pwd > \"$out\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
            "mv \"$out\" \"$(dirname \"$0\")/record\"\n");
  ::chmod(dir.Path(name).c_str(), 0755);
}

std::string WaitForRecord(RunState& run, const TempDir& dir) {
  for (int i = 0; i < 500 && !FileExists(run, dir.Path("record")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return FileExists(run, dir.Path("record")) ? dir.Read("record") : "(no record)";
}

TEST(StartProgram, PassesEachArgumentWholeAndInheritsTheCurrentDirectory) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.MakeDir("work dir");
  WriteRecorder(dir, "Reports.exe");
  const std::string before = CurrentDirectory(run);
  ASSERT_TRUE(ChangeDirectory(run, dir.Path("work dir")));

  const std::string long_argument(300, 'a');
  const StartResult result = StartProgram(
      run, dir.Path("REPORTS.EXE"), {"-e", dir.Path("with blank/LOG"), long_argument, "$HOME;"});
  ASSERT_TRUE(ChangeDirectory(run, before));

  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.program_path, dir.Path("Reports.exe"));
  EXPECT_EQ(WaitForRecord(run, dir), dir.Path("work dir") + "\n-e\n" + dir.Path("with blank/LOG") +
                                         "\n" + long_argument + "\n$HOME;\n");
}

TEST(StartProgram, TriesExeForAPathWithoutExtension) {
  RunState run(PosixEnvironment());
  TempDir dir;
  WriteRecorder(dir, "ZEXEC32.exe");
  const StartResult result = StartProgram(run, dir.Path("zexec32"), {"kvmodul"});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.program_path, dir.Path("ZEXEC32.exe"));
  EXPECT_NE(WaitForRecord(run, dir).find("kvmodul\n"), std::string::npos);
}

TEST(StartProgram, ReportsAFailedStartToTheCaller) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("not-executable.exe", "#!/bin/sh\n");
  ::chmod(dir.Path("not-executable.exe").c_str(), 0644);
  static const struct {
    const char* program;
    int error;
  } cases[] = {{"missing", ENOENT}, {"missing.exe", ENOENT}, {"not-executable.exe", EACCES}};
  for (const auto& c : cases) {
    const StartResult result = StartProgram(run, dir.Path(c.program), {});
    EXPECT_FALSE(result.started) << c.program;
    EXPECT_EQ(result.error, c.error) << c.program;
  }
}

TEST(StartProgram, PassesOnNoDescriptorButStandardInputOutputAndError) {
  RunState run(PosixEnvironment());
  TempDir dir;
  // Records the number and target of each descriptor it has, other than its own script.
  dir.Write("open-files",
            "#!/bin/sh\n"
            "for fd in /proc/$$/fd/*; do\n"
            "  echo \"${fd##*/} $(readlink \"$fd\")\"\n"
            "done | grep -v open-files > \"$(dirname \"$0\")/record.tmp\"\n"
            "mv \"$(dirname \"$0\")/record.tmp\" \"$(dirname \"$0\")/record\"\n");
  ::chmod(dir.Path("open-files").c_str(), 0755);
  // A descriptor opened without close-on-exec, as a library might leave one.
  const int ours = ::open(dir.Path("ours").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(ours, 3);
  const bool started = StartProgram(run, dir.Path("open-files"), {}).started;
  ::close(ours);
  ASSERT_TRUE(started);
  const std::string record = WaitForRecord(run, dir);
  EXPECT_NE(record.find("2 "), std::string::npos) << record;
  EXPECT_EQ(record.find(dir.Path("ours")), std::string::npos) << record;
}

TEST(StartProgram, LeavesNoChildToReap) {
  RunState run(PosixEnvironment());
  TempDir dir;
  WriteRecorder(dir, "quick");
  ASSERT_TRUE(StartProgram(run, dir.Path("quick"), {}).started);
  WaitForRecord(run, dir);
  // The program is not our child, so there is nothing to wait for and no zombie can remain.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace setup::platform
