// Whole runs of setup-cli --check on media made for each test.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/cli_process.h"
#include "testing/snapshot.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::ChildStdout;
using setup::testing::CliProcess;
using setup::testing::CliSetup;
using setup::testing::MakeSample;
using setup::testing::ReadLines;
using setup::testing::Snapshot;
using setup::testing::TableLine;
using setup::testing::TempDir;

// What one finished run left behind, as plain values a test can compare; `status` stays -1 until
// the program's exit status is stored.
struct CheckRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  std::vector<std::string> transcript;
};

// Runs `program` with `args` in the directory `cwd`, its standard input empty, and the
// transcript, when asked for, in scratch/transcript.jsonl.
CheckRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd, const TempDir& scratch) {
  CliProcess process(args, CliSetup{.stdout_mode = ChildStdout::Capture,
                                    .stdin_path = "/dev/null",
                                    .program = program,
                                    .cwd = cwd});
  CheckRun run;
  // Waiting comes first: the outputs and the transcript are read after the program has ended, so
  // they hold the whole run and not a part of it.
  run.status = process.Wait();
  run.out = process.standard_output();
  run.err = process.output();
  run.transcript = ReadLines(scratch.Path("transcript.jsonl"));
  return run;
}

// Puts --check and a transcript in the scratch folder in front of the case's own arguments and
// runs the built setup-cli. A relative medium in `args` is looked up from `cwd`.
CheckRun Check(const std::vector<std::string>& args, const std::string& cwd,
               const TempDir& scratch) {
  std::vector<std::string> all{"--check", "--transcript", scratch.Path("transcript.jsonl")};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(SETUP_CLI_PATH, all, cwd, scratch);
}

// Builds the expected transcript line by hand, with the fields in the order RunCheck adds them.
// Nothing is escaped here, so a caller passes text already escaped for JSON: the name A\B".TXT has
// to arrive as A\\B\".TXT.
std::string Finding(const std::string& file, int line, const std::string& severity,
                    const std::string& text) {
  return "{\"event\":\"finding\",\"file\":\"" + file + "\",\"line\":" + std::to_string(line) +
         ",\"severity\":\"" + severity + "\",\"text\":\"" + text + "\"}";
}

TEST(SetupCliCheck, TheSampleMediumChecksClean) {
  TempDir dir;
  const std::string sample = dir.Path("sample");
  ASSERT_EQ(MakeSample(sample), 0);
  // The snapshot covers the whole sample folder, not just its medium, so a write beside the medium
  // during the check would show too.
  const std::string before = Snapshot(sample);
  const CheckRun run = Check({"--medium", sample + "/medium"}, dir.path(), dir);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  // RunCheck writes an event per finding and nothing else, so no findings leave no lines.
  EXPECT_EQ(run.transcript, std::vector<std::string>{});
  EXPECT_EQ(Snapshot(sample), before);
}

TEST(SetupCliCheck, PrintsEachFindingAsACompilerWouldAndRecordsIt) {
  TempDir dir;
  dir.Write("cd/Patch.Ini", "[Info]\r\nUnix=ja\r\n");
  // Three lines for three findings: a missing file, a 40-character line reported for its length
  // and not for its missing A.TXT, and a name with a backslash and a quote, which standard output
  // shows as it is and the transcript escapes.
  dir.Write("cd/Update.tab", "FEHLT.TXT\r\n" + TableLine("A.TXT", "X") + "\r\nA\\B\".TXT\r\n");
  const std::string before = Snapshot(dir.Path("cd"));

  const CheckRun run = Check({"--medium", "cd"}, dir.path(), dir);
  // Two of the four findings are errors; one would be enough for HasErrors to give 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Patch.Ini:2: warning: Unix=ja ist weder „Ja“ noch „Nein“ und gilt als „Nein“\n"
            "Update.tab:1: error: die Datei „FEHLT.TXT“ fehlt auf dem Medium\n"
            "Update.tab:2: warning: eine Zeile mit 40 Zeichen kopiert im Serverupdate nichts\n"
            "Update.tab:3: error: die Datei „A\\B\".TXT“ fehlt auf dem Medium\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.transcript,
      (std::vector<std::string>{
          Finding("Patch.Ini", 2, "warning",
                  "Unix=ja ist weder „Ja“ noch „Nein“ und gilt als „Nein“"),
          Finding("Update.tab", 1, "error", "die Datei „FEHLT.TXT“ fehlt auf dem Medium"),
          Finding("Update.tab", 2, "warning",
                  "eine Zeile mit 40 Zeichen kopiert im Serverupdate nichts"),
          Finding("Update.tab", 3, "error", "die Datei „A\\\\B\\\".TXT“ fehlt auf dem Medium"),
      }));
  EXPECT_EQ(Snapshot(dir.Path("cd")), before);
}

TEST(SetupCliCheck, WarningsAloneExit0) {
  TempDir dir;
  dir.Write("cd/Patch.Ini", "[Info]\r\nKS=Nein\r\nVersion=5\r\n");
  dir.Write("cd/Update.tab", "A.TXT\r\n");
  // With A.TXT present the table has no finding. What is left is a warning, so HasErrors is false
  // and the status is 0.
  dir.Write("cd/A.TXT", "a");
  const CheckRun run = Check({"--medium", "cd"}, dir.path(), dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Patch.Ini:3: warning: unbekannter Schlüssel „Version“ wird nicht gelesen\n");
}

TEST(SetupCliCheck, NamesTheDiskInFrontWhenThereAreSeveral) {
  TempDir dir;
  dir.Write("disk1/Patch.Ini", "[Info]\r\n");
  // disk2 follows, so the disk change that ends disk1 is in order; the same line in disk2 has no
  // disk after it and is reported.
  dir.Write("disk1/Update.tab", "A.TXT\r\nFLOPPYWECHSEL\r\n");
  dir.Write("disk1/A.TXT", "a");
  dir.Write("disk2/Update.tab", "B.TXT\r\nFLOPPYWECHSEL\r\n");
  const CheckRun run =
      Check({"--medium", "disk1", "--medium", dir.Path("disk2") + "/"}, dir.path(), dir);
  EXPECT_EQ(run.status, 1);
  // The second medium was given with a slash at its end, yet its findings carry the path with a
  // single slash.
  const std::string disk2 = dir.Path("disk2/Update.tab");
  EXPECT_EQ(run.out,
            disk2 + ":1: error: die Datei „B.TXT“ fehlt auf dem Medium\n" + disk2 +
                ":2: warning: Diskettenwechsel auf der letzten Diskette: es folgt keine weitere\n");
  EXPECT_EQ(run.transcript,
            (std::vector<std::string>{
                Finding(disk2, 1, "error", "die Datei „B.TXT“ fehlt auf dem Medium"),
                Finding(disk2, 2, "warning",
                        "Diskettenwechsel auf der letzten Diskette: es folgt keine weitere"),
            }));
}

TEST(SetupCliCheck, WithoutMediumChecksTheDirectoryOfTheProgram) {
  TempDir dir;
  const std::string program = dir.Path("cd/setup-cli");
  std::filesystem::create_directories(dir.Path("cd"));
  std::filesystem::copy_file(SETUP_CLI_PATH, program);
  dir.Write("cd/Patch.Ini", "[Info]\r\n");
  dir.Write("cd/Update.tab", "setup-cli\r\nFEHLT.TXT\r\n");
  // The run starts in an unrelated folder, so a check of the current directory instead of the
  // program's own would not give this finding.
  TempDir elsewhere;
  const CheckRun run = RunProgram(program, {"--check"}, elsewhere.path(), dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Update.tab:2: error: die Datei „FEHLT.TXT“ fehlt auf dem Medium\n");
}

TEST(SetupCliCheck, BadUsageExits64) {
  TempDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check", "/ziel"},
           {"--check", "--cancel-at", "1"},
           {"--check", "--info"},
           {"--check", "--transcript", "/nicht/da/transcript.jsonl"},
       }) {
    const CheckRun run = RunProgram(SETUP_CLI_PATH, args, dir.path(), dir);
    // args[0] is --check in all cases, so args[1] is what tells them apart in a failure.
    EXPECT_EQ(run.status, 64) << args[1];
    EXPECT_EQ(run.out, "") << args[1];
  }
}

}  // namespace
}  // namespace setup::cli
