#include "backup/backup_installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup/journal.h"
#include "backup/manifest.h"
#include "backup/restore.h"
#include "backup/sha256.h"
#include "copy/install_file.h"
#include "copy/planned_installation.h"
#include "copy/real_installation.h"
#include "platform/io_error.h"
#include "platform/replacement_batch.h"
#include "platform/run_state.h"
#include "testing/recording_installation.h"
#include "testing/recording_screen.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"

namespace setup::backup {
namespace {

using testing::TempDir;
using testing::Tree;
using testing::TreeOf;

// A real installation decorated with the backup's recording, as setup-cli --backup runs it.
struct Decorated {
  TempDir d;
  std::string medium = d.Path("medium");
  std::string inst = d.Path("inst");
  std::string backup = d.Path("backup");
  testing::RecordingScreen screen;
  copy::TProgressForm progress{screen};
  copy::RealInstallation real{progress, platform::PosixEnvironment()};
  platform::RunState& run = real.Run();  // the installation's, as in a run
  testing::RecordingInstallation carried_out{real, inst, medium};
  std::unique_ptr<BackupRecorder> recorder;

  Decorated() {
    screen.Attach(&progress);
    d.MakeDir("medium");
    d.MakeDir("inst");
  }

  BackupInstallation Start() {
    recorder = std::move(
        std::get<std::unique_ptr<BackupRecorder>>(BackupRecorder::Start(run.env, backup, inst)));
    return BackupInstallation(run, carried_out, *recorder);
  }

  bool Install(copy::TargetInstallation& installation, const std::string& name,
               const std::string& target) {
    copy::PrepareGauge(run, progress, medium + "/" + name);
    return installation.PlaceFile(medium + "/" + name, target).ok();
  }
};

TEST(BackupInstallation, EveryKindOfChangeIsUndoneByTheRestore) {
  Decorated t;
  t.d.Write("medium/PROG.DLL", "neues Programm");
  t.d.Write("medium/NEU.DAT", "neu");
  t.d.Write("inst/prog.dll", "altes Programm");  // the table spells it PROG.DLL
  ::chmod(t.d.Path("inst/prog.dll").c_str(), 0640);
  t.d.Write("inst/HELP.TXT", "Hilfe");
  t.d.Write("inst/Server.ini", "[Installation]\r\nClientlevel=04\r\n");
  t.d.Write("inst/LOG/UnixHistorie", "Zeile\r\n");
  t.d.MakeDir("inst/CLIENT/WORKSTATION");
  const Tree before = TreeOf(t.inst);

  BackupInstallation installation = t.Start();
  EXPECT_TRUE(installation.RenameFile(t.inst + "/LOG/UnixHistorie", t.inst + "/LOG/Historie"));
  EXPECT_TRUE(installation.CopyFileIfAbsent(t.inst + "/Server.ini",
                                            t.inst + "/CLIENT/WORKSTATION/Server.ini"));
  EXPECT_TRUE(t.Install(installation, "PROG.DLL", t.inst + "/PROG.DLL"));
  EXPECT_TRUE(installation.MakeFolder(t.inst + "/NEU/TIEF"));
  EXPECT_TRUE(t.Install(installation, "NEU.DAT", t.inst + "/NEU/TIEF/NEU.DAT"));
  EXPECT_TRUE(installation.DeleteFile(t.inst + "/help.txt"));
  installation.WriteKey(t.inst + "/SERVER.INI", "Installation", "Clientlevel", "05");
  installation.AppendLine(t.inst + "/LOG/Historie", "Anpassung");
  installation.StartProgram(t.inst + "/ZEXEC32.exe", {});
  t.recorder->Close(t.run);
  EXPECT_EQ(t.carried_out.changes().size(), 9u);
  EXPECT_EQ(t.d.Read("inst/prog.dll"), "neues Programm");
  EXPECT_EQ(TreeOf(t.inst).at("prog.dll").substr(70), "0640");

  const RestoreReport report = Restore(t.run, t.backup, t.inst);
  EXPECT_EQ(report.conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(t.inst), before);
}

TEST(BackupInstallation, AChangeThatCannotBeRecordedIsNotCarriedOut) {
  Decorated t;
  t.d.Write("elsewhere/X", "x");
  BackupInstallation installation = t.Start();
  EXPECT_THROW(installation.DeleteFile(t.d.Path("elsewhere/X")), platform::IoError);
  EXPECT_EQ(t.carried_out.changes(), std::vector<std::string>{});
  EXPECT_EQ(t.d.Read("elsewhere/X"), "x");
}

// A change that fails part of the way has still been recorded before, and what it left is
// recorded after: the restore puts back what was there.
TEST(BackupInstallation, AFailedChangeIsRecordedAndRestored) {
  Decorated t;
  t.d.Write("inst/Server.ini", "[Installation]\r\n");
  t.d.MakeDir("inst/LOG/Historie");  // a folder where the history should be: the append fails
  const Tree before = TreeOf(t.inst);
  BackupInstallation installation = t.Start();
  installation.WriteKey(t.inst + "/Server.ini", "Installation", "Clientlevel", "01");
  EXPECT_THROW(installation.AppendLine(t.inst + "/LOG/Historie", "Anpassung"), platform::IoError);
  t.recorder->Close(t.run);
  EXPECT_EQ(Restore(t.run, t.backup, t.inst).conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(t.inst), before);
}

// A plan seen through a decorator: every item the bare plan lists, the notes of where the run
// is and what it leaves out included, is listed the same through the recording, the backup and
// both.
TEST(BackupInstallation, APlanWrappedInItOrInTheRecordingKeepsEveryItem) {
  // Plays one table run with a skip, a second disk and a stop (the second stop does not count)
  // on `installation`, and lists the items `plan` ends up with.
  auto play = [](Decorated& t, copy::TargetInstallation& installation,
                 const copy::PlannedInstallation& plan) {
    installation.AtLine(1);
    installation.Explain("eine Regel");
    EXPECT_TRUE(t.Install(installation, "A.TXT", t.inst + "/A.TXT"));
    installation.AtLine(2);
    installation.Skipped(t.medium + "/B.TXT", "nicht für diese Installation");
    installation.MediumChanged(t.medium + "/DISK2");
    installation.AtLine(1);
    installation.Explain("ein Zwilling");
    EXPECT_TRUE(installation.DeleteFile(t.inst + "/ALT.TXT"));
    installation.Stopped("Abbruch");
    installation.Stopped("noch einmal");
    std::vector<std::string> items;
    for (const copy::PlanItem& item : plan.items()) {
      items.push_back(std::to_string(item.line) + " " + copy::ActionName(item.action) + " " +
                      item.source + " " + item.target + " " + item.reason);
    }
    return items;
  };
  auto prepare = [](Decorated& t) {
    t.d.Write("medium/A.TXT", "a");
    t.d.Write("inst/ALT.TXT", "alt");
  };

  Decorated bare_fixture;
  prepare(bare_fixture);
  copy::PlannedInstallation bare{bare_fixture.run.env};
  const std::vector<std::string> expected = play(bare_fixture, bare, bare);
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(expected[0], "1 create " + bare_fixture.d.Path("medium/A.TXT") + " " +
                             bare_fixture.inst + "/A.TXT eine Regel");
  EXPECT_EQ(expected[1],
            "2 skip " + bare_fixture.d.Path("medium/B.TXT") + "  nicht für diese Installation");
  EXPECT_EQ(expected[2], "2 medium " + bare_fixture.d.Path("medium/DISK2") + "  ");
  EXPECT_EQ(expected[3], "1 delete  " + bare_fixture.inst + "/ALT.TXT ein Zwilling");
  EXPECT_EQ(expected[4], "1 stop   Abbruch");

  enum class Wrapping { Recording, Backup, BackupOfRecording };
  for (const Wrapping wrapping :
       {Wrapping::Recording, Wrapping::Backup, Wrapping::BackupOfRecording}) {
    // The same places as the bare plan's (a plan changes nothing on disk), so that the items
    // compare as they are.
    SCOPED_TRACE(static_cast<int>(wrapping));
    copy::PlannedInstallation plan{bare_fixture.run.env};
    testing::RecordingInstallation recording{plan, bare_fixture.inst, bare_fixture.medium};
    std::unique_ptr<BackupRecorder> recorder;
    std::unique_ptr<BackupInstallation> backup;
    copy::TargetInstallation* outer = &recording;
    if (wrapping != Wrapping::Recording) {
      recorder = std::move(std::get<std::unique_ptr<BackupRecorder>>(BackupRecorder::Start(
          bare_fixture.run.env,
          bare_fixture.d.Path("backup") + std::to_string(static_cast<int>(wrapping)),
          bare_fixture.inst)));
      backup = std::make_unique<BackupInstallation>(
          bare_fixture.run,
          wrapping == Wrapping::Backup ? static_cast<copy::TargetInstallation&>(plan) : recording,
          *recorder);
      outer = backup.get();
    }
    EXPECT_EQ(play(bare_fixture, *outer, plan), expected);
    if (recorder) recorder->Close(bare_fixture.run);
  }
}

// With the replacement batch, the backup does not make an installed file wait for the disk on
// its own: the files stay in the batch after their records are made, go in place with their
// group, and what they left is recorded once they are there.
TEST(BackupInstallation, InstalledFilesGoInPlaceWithTheirGroupAndAreConfirmedAfterwards) {
  constexpr int kFiles = 20;
  Decorated t;
  std::vector<std::string> targets;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".DAT";
    t.d.Write("medium/" + name, "neu " + std::to_string(i));
    t.d.Write("inst/" + name, "alt " + std::to_string(i));
    targets.push_back(t.inst + "/" + name);
  }
  const Tree before = TreeOf(t.inst);
  BackupInstallation installation = t.Start();
  {
    platform::ReplacementBatch batch(t.run);
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(t.Install(installation, "F" + std::to_string(i) + ".DAT", targets[i]));
    }
    int waiting = 0;
    for (const std::string& target : targets)
      waiting += platform::IsWaitingReplacement(t.run, target);
    EXPECT_EQ(waiting, kFiles) << "installed files put in place on their own";
    // The journal already names every file, and holds no confirmation of any.
    const std::vector<JournalRecord> records = ReadJournal(t.run, t.backup + "/journal.jsonl");
    ASSERT_EQ(records.size(), 1u + kFiles);
    for (const JournalRecord& record : records) {
      EXPECT_NE(record.type, JournalRecord::Type::Done) << record.path;
    }
    batch.Finish();
  }
  t.recorder->Close(t.run);
  const auto manifest = ReadManifest(t.run, t.backup);
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->entries.size(), std::size_t{kFiles});
  for (int i = 0; i < kFiles; ++i) {
    const ManifestEntry& entry = manifest->entries[i];
    ASSERT_TRUE(entry.after) << entry.path;
    EXPECT_EQ(entry.after->sha256, Sha256Hex("neu " + std::to_string(i))) << entry.path;
    EXPECT_EQ(entry.before.sha256, Sha256Hex("alt " + std::to_string(i))) << entry.path;
  }
  EXPECT_EQ(Restore(t.run, t.backup, t.inst).conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(t.inst), before);
}

}  // namespace
}  // namespace setup::backup
