// setup-cli started by a user who may not change the installation: an update or a restore is
// refused before anything changes, with the command that runs it as the administrator; what
// only reads (a plan) still runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/cli_process.h"
#include "testing/snapshot.h"
#include "testing/table_line.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::ChildStdout;
using setup::testing::CliRun;
using setup::testing::CliSetup;
using setup::testing::Snapshot;
using setup::testing::TableLine;
using setup::testing::WholeRun;

constexpr uid_t kNobody = 65534;

// A server update of an installation that the user running setup-cli may not change: run as
// root, the installation is root's and setup-cli runs as the user "nobody" (who may read the
// medium); run as another user, the installation folder is made read-only.
struct ForeignInstallation : WholeRun {
  CliSetup as_user{.stdout_mode = ChildStdout::Capture};
  std::string backup = scratch.Path("Sicherung");

  ForeignInstallation() {
    PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\n");
    ServerInstallation("Clientlevel=04\r\n");
    Inst("PROG.DLL", "altes Programm");
    medium.Write("PROG.DLL", "neues Programm");
    Table({"PROG.DLL", TableLine("PROG.DLL", "NEU")});
    // A transcript the user may write, beside an installation it may not change.
    scratch.MakeDir("Protokoll");
    transcript = scratch.Path("Protokoll/transcript.jsonl");
    if (::geteuid() == 0) {
      as_user.wrapper = {"setpriv", "--reuid=" + std::to_string(kNobody),
                         "--regid=" + std::to_string(kNobody), "--clear-groups"};
      for (const std::string& folder : {scratch.path(), medium.path()}) {
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
      }
      std::filesystem::permissions(scratch.Path("Protokoll"), std::filesystem::perms(0777));
    } else {
      std::filesystem::permissions(inst, std::filesystem::perms(0555));
    }
  }
  ~ForeignInstallation() { std::filesystem::permissions(inst, std::filesystem::perms(0755)); }
};

TEST(SetupCliWithoutRights, RefusesAnUpdateOrRestoreAtOnceAndSaysHowToRunIt) {
  if (::geteuid() == 0 && std::system("setpriv --reuid=65534 true 2>/dev/null") != 0) {
    GTEST_SKIP() << "setpriv cannot run a program as the user nobody here";
  }
  const std::string program = std::filesystem::canonical(SETUP_CLI_PATH).string();
  static const struct {
    const char* what;
    std::vector<std::string> options;
    bool restore;
  } cases[] = {
      {"an update", {}, false},
      {"an update with --all-or-nothing", {"--all-or-nothing"}, false},
      {"a restore", {}, true},
  };
  for (const auto& c : cases) {
    ForeignInstallation s;
    if (c.restore) {
      // A backup the administrator made; the user may not put it back.
      s.scratch.MakeDir("Sicherung");
    }
    const std::string before = Snapshot(s.scratch.path());
    std::vector<std::string> args =
        c.restore ? std::vector<std::string>{"--restore", s.backup, s.inst} : s.Args(c.options);
    const CliRun run = setup::testing::RunCli(args, "", s.transcript, s.as_user);
    EXPECT_EQ(run.status, 64) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find("Die Installation " + s.inst + " kann nur der Administrator ändern"),
              std::string::npos)
        << c.what << "\n"
        << run.output;
    // The command to run it as the administrator is the one given, word for word, with the
    // installation's blank quoted for the shell.
    std::string command = program + " --transcript " + s.transcript;
    for (const std::string& arg : args) {
      command += " " + (arg.find(' ') == std::string::npos ? arg : "'" + arg + "'");
    }
    EXPECT_NE(run.output.find("  sudo " + command + "\n"), std::string::npos) << c.what << "\n"
                                                                              << run.output;
    EXPECT_NE(run.output.find("  pkexec " + command + "\n"), std::string::npos) << c.what << "\n"
                                                                                << run.output;
    EXPECT_EQ(Snapshot(s.scratch.path()), before) << c.what;
  }
}

TEST(SetupCliWithoutRights, StillPlansAnUpdateItMayNotRun) {
  if (::geteuid() == 0 && std::system("setpriv --reuid=65534 true 2>/dev/null") != 0) {
    GTEST_SKIP() << "setpriv cannot run a program as the user nobody here";
  }
  ForeignInstallation s;
  const CliRun run = setup::testing::RunCli(s.Args({"--plan"}), "", s.transcript, s.as_user);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("Administrator"), std::string::npos) << run.output;
  EXPECT_EQ(s.ReadInst("PROG.DLL"), "altes Programm");
}

}  // namespace
}  // namespace setup::cli
