#include "backup/backup_installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup/restore.h"
#include "backup/tree_snapshot.h"
#include "copy/install_file.h"
#include "copy/real_installation.h"
#include "platform/io_error.h"
#include "testing/recording_installation.h"
#include "testing/recording_screen.h"
#include "testing/temp_dir.h"

namespace setup::backup {
namespace {

using testing::TempDir;

// A real installation decorated with the backup's recording, as setup-cli --backup runs it.
struct Decorated {
  TempDir d;
  std::string medium = d.Path("medium");
  std::string inst = d.Path("inst");
  std::string backup = d.Path("backup");
  testing::RecordingScreen screen;
  copy::TProgressForm progress{screen};
  copy::RealInstallation real{progress};
  testing::RecordingInstallation carried_out{real, inst, medium};
  std::unique_ptr<BackupRecorder> recorder;

  Decorated() {
    screen.Attach(&progress);
    d.MakeDir("medium");
    d.MakeDir("inst");
  }

  BackupInstallation Start() {
    recorder =
        std::move(std::get<std::unique_ptr<BackupRecorder>>(BackupRecorder::Start(backup, inst)));
    return BackupInstallation(carried_out, *recorder);
  }

  bool Install(copy::TargetInstallation& installation, const std::string& name,
               const std::string& target) {
    copy::PrepareGauge(progress, medium + "/" + name);
    return installation.InstallFile(medium + "/" + name, target);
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
  const Tree before = Snapshot(t.inst);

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
  t.recorder->Close();
  EXPECT_EQ(t.carried_out.changes().size(), 9u);
  EXPECT_EQ(t.d.Read("inst/prog.dll"), "neues Programm");
  EXPECT_EQ(Snapshot(t.inst).at("prog.dll").substr(70), "0640");

  const RestoreReport report = Restore(t.backup, t.inst);
  EXPECT_EQ(report.conflicts, std::vector<std::string>{});
  EXPECT_EQ(Snapshot(t.inst), before);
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
  const Tree before = Snapshot(t.inst);
  BackupInstallation installation = t.Start();
  installation.WriteKey(t.inst + "/Server.ini", "Installation", "Clientlevel", "01");
  EXPECT_THROW(installation.AppendLine(t.inst + "/LOG/Historie", "Anpassung"), platform::IoError);
  t.recorder->Close();
  EXPECT_EQ(Restore(t.backup, t.inst).conflicts, std::vector<std::string>{});
  EXPECT_EQ(Snapshot(t.inst), before);
}

}  // namespace
}  // namespace setup::backup
