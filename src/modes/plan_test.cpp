// A plan of the update decides with the same code as the run: for each kind of installation
// the changes planned equal the changes of the run that follows, and planning changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "copy/planned_installation.h"
#include "modes/comm_server.h"
#include "modes/mode_fixture.h"
#include "modes/server_update.h"
#include "modes/unix_workstation.h"
#include "platform/io_error.h"
#include "testing/recording_installation.h"
#include "testing/snapshot.h"
#include "testing/table_line.h"

namespace setup::modes {
namespace {

using setup::testing::Snapshot;
using setup::testing::TableLine;

// What one run of a mode did.
struct Result {
  InstallOutcome outcome;
  std::vector<std::string> changes;
  std::vector<std::string> messages;
  std::vector<std::string> statuses;
};

// Runs the mode that the release description selects, as the OK button does, on a screen and
// progress window of its own that answers Yes to every question, with every change going to
// `inner`. A failure that stops the run is recorded as the message the OK button would show.
Result RunMode(ModeFixture& f, copy::TargetInstallation* inner) {
  setup::testing::RecordingScreen screen;
  copy::TProgressForm progress{screen};
  screen.Attach(&progress);
  screen.AnswerQuestions({copy::Answer::Yes});
  progress.FormCreate();
  copy::RealInstallation real{progress};
  setup::testing::RecordingInstallation recorder(inner ? *inner : real, f.target.path(),
                                                 f.medium.path());
  const Installation installation{progress,        recorder, f.medium.path(),
                                  f.target.path(), f.info,   f.start_date};
  Result result;
  try {
    if (f.info.Unix == "Ja") {
      result.outcome = InstallUnixWorkstation(installation);
    } else if (f.info.KS == "Ja") {
      result.outcome = InstallCommServer(installation);
    } else {
      result.outcome = InstallServer(installation);
    }
  } catch (const platform::IoError& error) {
    result.outcome = InstallOutcome::Failed;
    screen.ShowMessage(copy::MessageKind::Error, error.what(), copy::Buttons::Ok);
  }
  result.changes = recorder.changes();
  result.messages = screen.MessageTexts();
  result.statuses = screen.statuses();
  return result;
}

void Table(ModeFixture& f, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  f.medium.Write("Update.tab", bytes);
}

// Every file named in `names` on the medium, with its name as its content.
void MediumFiles(ModeFixture& f, const std::vector<std::string>& names) {
  for (const std::string& name : names) f.medium.Write(name, name);
}

TEST(PlanOfTheUpdate, EqualsTheRunThatFollowsAndChangesNothing) {
  static const struct {
    const char* what;
    std::function<void(ModeFixture&)> setup;
    InstallOutcome outcome;
  } cases[] = {
      {"split server installation with database markers, a twin and the Unix history",
       [](ModeFixture& f) {
         f.info.Release = "5";
         f.info.Patch = "2";
         f.info.Text = "Wartung";
         f.info.QM80UPD = "Ja";
         f.info.KVMODUL = "Ja";
         f.info.APPL = "AN";
         f.info.CR = "Ja";
         f.ServerInstallation("PALIX-VERSION=32-Bit\r\nClientlevel=04\r\n");
         std::remove(f.target.Path("ZEXEC32.EXE").c_str());
         std::remove(f.target.Path("LOG/Historie").c_str());
         f.target.Write("LOG/UnixHistorie", "unix\r\n");
         f.target.MakeDir("CLIENT/WORKSTATION");
         f.target.MakeDir("Reports");
         f.target.Write("32bit/qxbase.dll", "split");
         f.target.Write("32bit/ORAKX.DLL", "oracle");
         f.target.MakeDir("16bit");
         f.target.Write("MASKE.DAT", "twin");
         f.target.Write("forms/maske.dat", "alt");
         MediumFiles(f, {"LIESMICH.TXT", "PROG/KERN.DLL", "MASKE.DAT", "DRUCK16.DLL", "DRUCK32.DLL",
                         "ORAZUGR.DLL", "SQLZUGR.DLL", "ORASQL.DLL"});
         Table(f, {"; alle Arten", "LIESMICH.TXT", "PROG\\KERN.DLL",
                   TableLine("MASKE.DAT", "FORMS"), TableLine("DRUCK16.DLL", "Root16", "DRUCK.DLL"),
                   TableLine("DRUCK32.DLL", "Root32", "DRUCK.DLL"),
                   TableLine("ORAZUGR.DLL", "oracle", "ZUGRIFF.DLL"),
                   TableLine("SQLZUGR.DLL", "SQL", "ZUGRIFF.DLL"),
                   TableLine("ORASQL.DLL", "Orasql", "ORA.DLL"), std::string(40, 'x')});
       },
       InstallOutcome::Completed},
      {"installation in one piece whose table brings the split marker and its own Server.ini",
       [](ModeFixture& f) {
         f.ServerInstallation("PALIX-VERSION=16-Bit\r\nClientlevel=04\r\n");
         // The medium's Server.ini replaces the installation's before the completion reads it.
         f.medium.Write("SERVER.INI", "[Server]\r\nPfad=X\r\n[Installation]\r\nClientlevel=07\r\n");
         MediumFiles(f, {"A16.DLL", "B16.DLL", "B32.DLL", "32Bit/QXBASE.DLL"});
         Table(f, {TableLine("A16.DLL", "Root16", "A.DLL"), "32Bit\\QXBASE.DLL",
                   TableLine("B16.DLL", "Root16", "B.DLL"), TableLine("B32.DLL", "Root32", "B.DLL"),
                   "SERVER.INI"});
       },
       InstallOutcome::Completed},
      {"a missing source ends the run where it stands",
       [](ModeFixture& f) {
         f.ServerInstallation();
         MediumFiles(f, {"A.TXT", "C.TXT"});
         Table(f, {"A.TXT", TableLine("B.TXT", "SUB"), "C.TXT"});
       },
       InstallOutcome::Cancelled},
      {"database-only refusal after the history moved and the workstation got Server.ini",
       [](ModeFixture& f) {
         f.info.DB = "Ja";
         f.info.QM80UPD = "Ja";
         f.ServerInstallation();
         std::remove(f.target.Path("ZEXEC32.EXE").c_str());
         std::remove(f.target.Path("LOG/Historie").c_str());
         f.target.Write("LOG/UnixHistorie", "unix\r\n");
         f.target.MakeDir("CLIENT/WORKSTATION");
         f.target.Write("tyra/interfac", "");
       },
       InstallOutcome::Refused},
      {"a file where a folder is to be made: the question, answered Yes, ends the run",
       [](ModeFixture& f) {
         f.ServerInstallation();
         f.target.Write("PROG", "a file");
         MediumFiles(f, {"A.TXT", "PROG/NEU.DLL", "B.TXT"});
         Table(f, {"A.TXT", "PROG\\NEU.DLL", "B.TXT"});
       },
       InstallOutcome::Cancelled},
      {"a read-only Server.ini stops the completion at its first key",
       [](ModeFixture& f) {
         f.info.QM80UPD = "Ja";
         f.ServerInstallation("Clientlevel=04\r\n");
         ::chmod(f.target.Path("Server.ini").c_str(), 0444);
         MediumFiles(f, {"A.TXT"});
         Table(f, {"A.TXT"});
       },
       InstallOutcome::Failed},
      {"a read-only history stops the completion at its line",
       [](ModeFixture& f) {
         f.ServerInstallation("Clientlevel=04\r\n");
         ::chmod(f.target.Path("LOG/Historie").c_str(), 0444);
         Table(f, {});
       },
       InstallOutcome::Failed},
      {"communications server",
       [](ModeFixture& f) {
         f.info.KS = "Ja";
         f.target.Write("lxcom32.dll", "");
         f.target.Write("KOM.DAT", "twin");
         MediumFiles(f, {"KOM.DAT", "K16.DLL", "K32.DLL", "ORA.DLL"});
         Table(f, {TableLine("KOM.DAT", "SUB"), TableLine("K16.DLL", "Root16", "K.DLL"),
                   TableLine("K32.DLL", "Root32", "K.DLL"),
                   TableLine("ORA.DLL", "Oracle", "ORA.DLL"), std::string(25, 'k')});
       },
       InstallOutcome::Completed},
      {"Unix workstation",
       [](ModeFixture& f) {
         f.info.Unix = "Ja";
         f.target.Write("zozazu.exe", "");
         f.target.Write("MASKE.DAT", "stays");
         MediumFiles(f, {"MASKE.DAT", "D16.DLL"});
         Table(f, {TableLine("MASKE.DAT", "FORMS"), TableLine("D16.DLL", "Root16", "D.DLL")});
       },
       InstallOutcome::Completed},
  };
  for (const auto& c : cases) {
    ModeFixture f;
    c.setup(f);
    const std::string before = Snapshot(f.target.path());

    copy::PlannedInstallation plan;
    const Result planned = RunMode(f, &plan);
    EXPECT_EQ(Snapshot(f.target.path()), before) << c.what;
    EXPECT_FALSE(plan.items().empty()) << c.what;

    const Result run = RunMode(f, nullptr);
    EXPECT_EQ(run.outcome, c.outcome) << c.what;
    EXPECT_FALSE(run.changes.empty()) << c.what;
    EXPECT_NE(Snapshot(f.target.path()), before) << c.what;
    EXPECT_EQ(planned.outcome, run.outcome) << c.what;
    EXPECT_EQ(planned.changes, run.changes) << c.what;
    EXPECT_EQ(planned.messages, run.messages) << c.what;
    EXPECT_EQ(planned.statuses, run.statuses) << c.what;
  }
}

}  // namespace
}  // namespace setup::modes
