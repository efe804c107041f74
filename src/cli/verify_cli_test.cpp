// Whole runs of setup-cli --verify: what it says of an installation before the update, after
// it, and after parts of it were changed by hand, and that it changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "testing/cli_process.h"
#include "testing/server_installation.h"
#include "testing/snapshot.h"
#include "testing/table_line.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::ChildStdout;
using setup::testing::CliRun;
using setup::testing::EventsOf;
using setup::testing::Field;
using setup::testing::kHistory;
using setup::testing::Snapshot;
using setup::testing::TableLine;
using setup::testing::WholeRun;

// A server installation whose forms folder is spelled in lower case, and a medium whose table
// puts a file there, replaces a twin in the installation's root, and installs two files under
// one name (the second is what stays).
void LayOut(WholeRun& s) {
  s.ServerInstallation("Clientlevel=04\r\n");
  s.Inst("forms/readme", "");
  s.Inst("MASKE.DAT", "twin");
  s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Nein\r\nKVMODUL=Nein\r\n");
  s.medium.Write("MASKE.DAT", "Maske 5.2");
  s.medium.Write("A.TXT", "a 5.2");
  s.medium.Write("B.TXT", "b 5.2");
  s.Table({TableLine("MASKE.DAT", "FORMS"), "A.TXT", TableLine("B.TXT", "", "A.TXT")});
}

// The verify events of a run as "STATE ACTION TARGET" below the installation, in order.
std::vector<std::string> States(const WholeRun& s, const CliRun& run) {
  std::vector<std::string> states;
  for (const std::string& event : EventsOf(run.transcript, "verify")) {
    std::string target = Field(event, "target");
    if (target.rfind(s.inst + "/", 0) == 0) target = target.substr(s.inst.size() + 1);
    states.push_back(Field(event, "state") + " " + Field(event, "action") + " " + target);
  }
  return states;
}

TEST(SetupCliVerify, TellsWhichTargetsHoldTheUpdate) {
  static const struct {
    const char* what;
    bool updated;  // the update ran before the verification
    std::function<void(WholeRun&)> by_hand;
    int status;
    std::vector<std::string> states;
    std::string outcome;  // the last line on standard output
  } cases[] = {
      {"before the update",
       false,
       [](WholeRun&) {},
       4,
       {"missing create forms/MASKE.DAT", "present delete MASKE.DAT", "missing replace A.TXT",
        "missing append LOG/Historie"},
       "Das Update ist nicht installiert."},
      {"after the update",
       true,
       [](WholeRun&) {},
       0,
       {"installed replace forms/MASKE.DAT", "installed replace A.TXT",
        "installed append LOG/Historie"},
       "Das Update ist installiert."},
      {"after the update, its history line written on another day",
       true,
       [](WholeRun& s) {
         s.Inst("LOG/Historie", "Anpassung von 5.2 Wartung am 01.02.2025\r\n\x1A");
       },
       0,
       {"installed replace forms/MASKE.DAT", "installed replace A.TXT",
        "installed append LOG/Historie"},
       "Das Update ist installiert."},
      {"after the update, a file changed and the history put back",
       true,
       [](WholeRun& s) {
         s.Inst("A.TXT", "a 5.2");  // the first file of that name, not the one that stays
         s.Inst("LOG/Historie", kHistory);
       },
       5,
       {"installed replace forms/MASKE.DAT", "different replace A.TXT",
        "missing append LOG/Historie"},
       "Das Update ist nur zum Teil installiert: 1 von 3 stimmen."},
      {"after the update, a file removed and the twin back",
       true,
       [](WholeRun& s) {
         std::filesystem::remove(s.inst + "/forms/MASKE.DAT");
         s.Inst("MASKE.DAT", "twin");
       },
       5,
       {"missing create forms/MASKE.DAT", "present delete MASKE.DAT", "installed replace A.TXT",
        "installed append LOG/Historie"},
       "Das Update ist nur zum Teil installiert: 2 von 4 stimmen."},
  };
  for (const auto& c : cases) {
    WholeRun s;
    LayOut(s);
    if (c.updated) {
      const CliRun run = s.Run();
      ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output;
    }
    c.by_hand(s);
    const std::string before = Snapshot(s.inst);
    const CliRun verify = s.Run({"--verify"});
    EXPECT_EQ(verify.status, c.status) << c.what << "\n" << verify.output;
    EXPECT_EQ(States(s, verify), c.states) << c.what;
    EXPECT_EQ(Snapshot(s.inst), before) << c.what;
    EXPECT_TRUE(EventsOf(verify.transcript, "start").empty()) << c.what;
    const std::string& out = verify.standard_output;
    ASSERT_FALSE(out.empty()) << c.what;
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "Prüfung der Installation " + s.inst + " gegen das Medium (nichts wurde geändert):")
        << c.what;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.outcome + "\n") << c.what;
  }
}

TEST(SetupCliVerify, ListsEachTargetWithItsStateForAPerson) {
  WholeRun s;
  LayOut(s);
  ASSERT_EQ(s.Run().status, 0);
  s.Inst("A.TXT", "by hand");
  const CliRun verify = s.Run({"--verify"});
  EXPECT_EQ(verify.status, 5) << verify.output;
  EXPECT_NE(verify.standard_output.find("\nanders        3  replace  " + s.medium.Path("B.TXT") +
                                        " -> " + s.inst + "/A.TXT\n"),
            std::string::npos)
      << verify.standard_output;
  EXPECT_NE(verify.standard_output.find("\nstimmt        -  append   " + s.inst +
                                        "/LOG/Historie: \"Anpassung von 5.2 Wartung am "),
            std::string::npos)
      << verify.standard_output;
}

TEST(SetupCliVerify, ARefusedTargetHasNothingToVerify) {
  WholeRun s;
  LayOut(s);
  std::filesystem::remove(s.inst + "/Server.ini");
  const std::string before = Snapshot(s.inst);
  const CliRun verify = s.Run({"--verify"});
  EXPECT_EQ(verify.status, 1) << verify.output;
  EXPECT_TRUE(EventsOf(verify.transcript, "verify").empty());
  EXPECT_EQ(Snapshot(s.inst), before);
}

}  // namespace
}  // namespace setup::cli
