// Whole runs of setup-cli --backup and --restore.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "testing/cli_process.h"
#include "testing/server_installation.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::CliProcess;
using setup::testing::CliRun;
using setup::testing::RunCli;

using setup::testing::TableLine;
using setup::testing::TempDir;
using testing::Tree;
using testing::TreeOf;

// The server update to undo, with a backup folder for it.
struct BackupRun : setup::testing::ServerUpdateToUndo {
  std::string backup = scratch.Path("Sicherung");

  // The arguments of an update with a backup and `options`.
  std::vector<std::string> BackupArgs(std::vector<std::string> options = {}) const {
    options.insert(options.begin(), {"--backup", backup});
    return Args(options);
  }

  CliRun Update(std::vector<std::string> options = {}, std::string_view input = "") {
    options.insert(options.begin(), {"--backup", backup});
    return Run(options, input);
  }
  CliRun Restore() { return RunCli({"--restore", backup, inst}, "", transcript); }
};

TEST(SetupCliBackup, RestoreAfterAFinishedUpdate) {
  BackupRun r;
  const Tree before = TreeOf(r.inst);
  const CliRun update = r.Update();
  ASSERT_EQ(update.status, 0) << update.output;
  EXPECT_EQ(r.scratch.Read("Palix Server/DOKU/HELP.TXT"), "neue Hilfe");
  EXPECT_FALSE(std::filesystem::exists(r.inst + "/HELP.TXT"));
  EXPECT_TRUE(std::filesystem::exists(r.inst + "/CLIENT/WORKSTATION/Server.ini"));
  EXPECT_TRUE(std::filesystem::exists(r.backup + "/manifest.json"));

  CliProcess restore({"--restore", r.backup, r.inst}, CliProcess::Stdout::Capture);
  EXPECT_EQ(restore.Wait(), 0) << restore.output();
  EXPECT_EQ(TreeOf(r.inst), before);
  // Back: PROG.DLL, HELP.TXT, Server.ini, LOG/UnixHistorie. Removed: LOG/Historie, the
  // workstation Server.ini, NEU/TIEF/NEU.DAT, DOKU/HELP.TXT, GROSS.DAT, NEU/TIEF, NEU.
  EXPECT_EQ(restore.standard_output(), "Die Installation " + r.inst +
                                           " ist zurückgesetzt: 4 Dateien zurückgeschrieben, 7 "
                                           "Dateien und Verzeichnisse entfernt.\n");
  EXPECT_EQ(restore.output(), "");
}

// A restore does not undo an update under the feet of a run that is changing the installation:
// it waits for it, says so, and then restores.
TEST(SetupCliBackup, RestoreWaitsForARunningUpdate) {
  BackupRun r;
  const Tree before = TreeOf(r.inst);
  ASSERT_EQ(r.Update().status, 0);
  CliProcess running({"--medium", r.medium.path(), "--cancel-at", "1", r.inst});
  ASSERT_TRUE(running.WaitForOutput("Möchten Sie die Installation abbrechen ?"))
      << running.output();

  CliProcess restore({"--restore", r.backup, r.inst}, CliProcess::Stdout::Capture);
  EXPECT_TRUE(restore.WaitForOutput("setup-cli: Warte auf das Ende des Laufs von Prozess " +
                                    std::to_string(running.pid())))
      << restore.output();
  running.Input("j\n");  // cancelled within its first file, which stays as the update left it
  EXPECT_EQ(running.Wait(20), 2) << running.output();
  EXPECT_EQ(restore.Wait(20), 0) << restore.output();
  EXPECT_EQ(TreeOf(r.inst), before);
}

TEST(SetupCliBackup, RestoreAfterACancelledUpdate) {
  BackupRun r;
  const Tree before = TreeOf(r.inst);
  // GROSS.DAT is copied in ten blocks, after the three small files.
  const CliRun update = r.Update({"--cancel-at", "12"}, "j\n");
  ASSERT_EQ(update.status, 2) << update.output;
  EXPECT_EQ(r.scratch.Read("Palix Server/PROG.DLL"), "neues Programm");
  // The run closed its backup although it ended early.
  EXPECT_TRUE(std::filesystem::exists(r.backup + "/manifest.json"));

  const CliRun restore = r.Restore();
  EXPECT_EQ(restore.status, 0) << restore.output;
  EXPECT_EQ(TreeOf(r.inst), before);
}

TEST(SetupCliBackup, RestoreAfterAnUpdateKilledInTheMiddle) {
  BackupRun r;
  const Tree before = TreeOf(r.inst);
  {
    // The cancel question waits for its answer in the middle of GROSS.DAT's copy.
    CliProcess cli(r.BackupArgs({"--cancel-at", "12"}));
    ASSERT_TRUE(cli.WaitForOutput("abbrechen ?")) << cli.output();
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(), -1);
  }
  EXPECT_EQ(r.scratch.Read("Palix Server/PROG.DLL"), "neues Programm");
  EXPECT_FALSE(std::filesystem::exists(r.backup + "/manifest.json"));

  const CliRun restore = r.Restore();
  EXPECT_EQ(restore.status, 0) << restore.output;
  EXPECT_EQ(TreeOf(r.inst), before);
  EXPECT_TRUE(std::filesystem::exists(r.backup + "/manifest.json"));
}

// An update restored, then made again with a backup of its own and restored again: the second
// backup's kept files are its own alone, so the second restore goes through too, and the
// first backup, restored already, has nothing left to do.
TEST(SetupCliBackup, AnUpdateRestoredMadeAgainAndRestoredAgain) {
  BackupRun r;
  const Tree before = TreeOf(r.inst);
  const std::string first = r.backup;
  ASSERT_EQ(r.Update().status, 0);
  ASSERT_EQ(r.Restore().status, 0);
  r.backup = r.scratch.Path("Sicherung2");
  ASSERT_EQ(r.Update().status, 0);
  const CliRun again = r.Restore();
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(TreeOf(r.inst), before);
  const CliRun once_more = RunCli({"--restore", first, r.inst}, "", r.transcript);
  EXPECT_EQ(once_more.status, 0) << once_more.output;
  EXPECT_EQ(TreeOf(r.inst), before);
}

TEST(SetupCliBackup, RestoreRefusesAConflictAndChangesNothing) {
  BackupRun r;
  ASSERT_EQ(r.Update().status, 0);
  r.Inst("PROG.DLL", "nachher geändert");
  r.Inst("HELP.TXT", "wieder da");
  const Tree changed = TreeOf(r.inst);

  const CliRun restore = r.Restore();
  EXPECT_EQ(restore.status, 3);
  EXPECT_EQ(restore.output,
            "setup-cli: Konflikt: PROG.DLL wurde nach dem Update geändert\n"
            "setup-cli: Konflikt: HELP.TXT wurde nach dem Update angelegt\n"
            "setup-cli: nichts wurde zurückgesetzt\n");
  EXPECT_EQ(TreeOf(r.inst), changed);
}

// A folder that the administrator linked elsewhere on the same file system (README's LOG on
// another disk) is written through with a backup as without one: the backup names each file
// by its place in the installation, not by where the link leads, so that it does not take the
// file for one outside. Each row links one more folder out, with the links made by the test's
// own user, whom the installer trusts.
TEST(SetupCliBackup, AFolderLinkedElsewhereIsWrittenThroughAndRestoredAsWithoutABackup) {
  static const struct {
    const char* what;
    bool server_ini_in_linked_folder;  // Server.ini a relative link into a linked folder CONF
  } kCases[] = {
      {"LOG linked elsewhere", false},
      {"LOG linked elsewhere, Server.ini a link into CONF linked elsewhere", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    BackupRun r;
    const std::string elsewhere = r.scratch.Path("anderswo");
    std::filesystem::create_directories(elsewhere);
    std::filesystem::rename(r.inst + "/LOG", elsewhere + "/LOG");
    ASSERT_EQ(::symlink((elsewhere + "/LOG").c_str(), (r.inst + "/LOG").c_str()), 0);
    if (c.server_ini_in_linked_folder) {
      r.scratch.Write("anderswo/CONF/Server.ini", r.scratch.Read("Palix Server/Server.ini"));
      std::filesystem::remove(r.inst + "/Server.ini");
      ASSERT_EQ(::symlink((elsewhere + "/CONF").c_str(), (r.inst + "/CONF").c_str()), 0);
      ASSERT_EQ(::symlink("CONF/Server.ini", (r.inst + "/Server.ini").c_str()), 0);
    }
    const Tree elsewhere_before = TreeOf(elsewhere);
    const CliRun update = r.Update();
    ASSERT_EQ(update.status, 0) << update.output;
    EXPECT_EQ(update.output.find("Invalid cross-device link"), std::string::npos) << update.output;
    const std::string history = r.scratch.Read("anderswo/LOG/Historie");
    EXPECT_NE(history.find("Anpassung von 5.2 Wartung am "), std::string::npos) << history;
    const std::string ini_place =
        c.server_ini_in_linked_folder ? "anderswo/CONF/Server.ini" : "Palix Server/Server.ini";
    EXPECT_NE(r.scratch.Read(ini_place).find("Clientlevel=05"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(r.inst + "/LOG"));
    if (c.server_ini_in_linked_folder) {
      EXPECT_TRUE(std::filesystem::is_symlink(r.inst + "/Server.ini"));
    }
    // The backup restores through the administrator's links as the run wrote through them.
    const CliRun restore = r.Restore();
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_EQ(TreeOf(elsewhere), elsewhere_before);
    EXPECT_TRUE(std::filesystem::is_symlink(r.inst + "/LOG"));
  }
}

TEST(SetupCliBackup, RefusesABackupFolderThatIsNotEmptyBeforeChangingAnything) {
  BackupRun r;
  r.scratch.Write("Sicherung/alt", "x");
  const Tree before = TreeOf(r.inst);
  const CliRun update = r.Update();
  EXPECT_EQ(update.status, 64);
  EXPECT_EQ(update.output, "setup-cli: Das Sicherungsverzeichnis " + r.backup +
                               " ist nicht leer; bitte ein neues oder leeres Verzeichnis "
                               "angeben\n");
  EXPECT_EQ(TreeOf(r.inst), before);
}

// A folder of other files is no backup (an empty one is that of a run stopped at once).
TEST(SetupCliBackup, RestoreOfSomethingThatIsNoBackup) {
  BackupRun r;
  r.scratch.Write("Sicherung/notiz.txt", "keine Sicherung");
  const CliRun restore = r.Restore();
  EXPECT_EQ(restore.status, 64);
  EXPECT_EQ(restore.output,
            "setup-cli: Das Protokoll der Sicherung " + r.backup + "/journal.jsonl fehlt\n");
}

// The transcript of a restore is one line that says how it ended, with the report that standard
// output and standard error give in words.
TEST(SetupCliBackup, TheTranscriptOfARestoreSaysHowItEnded) {
  static const struct {
    const char* what;
    std::function<void(BackupRun&)> setup;
    int status;
    const char* line;  // with $BACKUP for the backup folder
  } cases[] = {
      {"restored", [](BackupRun& r) { ASSERT_EQ(r.Update().status, 0); }, 0,
       R"({"event":"restore","outcome":"restored","files_put_back":4,"removed":7,)"
       R"("conflicts":[],"folders_left":[],"message":null})"},
      {"a conflict",
       [](BackupRun& r) {
         ASSERT_EQ(r.Update().status, 0);
         r.Inst("PROG.DLL", "nachher geändert");
       },
       3,
       R"({"event":"restore","outcome":"conflict","files_put_back":0,"removed":0,)"
       R"("conflicts":["Konflikt: PROG.DLL wurde nach dem Update geändert"],"folders_left":[],)"
       R"("message":null})"},
      {"no backup", [](BackupRun& r) { r.scratch.Write("Sicherung/notiz.txt", "x"); }, 64,
       R"({"event":"restore","outcome":"unusable","files_put_back":0,"removed":0,)"
       R"("conflicts":[],"folders_left":[],)"
       R"("message":"Das Protokoll der Sicherung $BACKUP/journal.jsonl fehlt"})"},
  };
  for (const auto& c : cases) {
    BackupRun r;
    c.setup(r);
    const CliRun restore = r.Restore();
    EXPECT_EQ(restore.status, c.status) << c.what << "\n" << restore.output;
    std::string line = c.line;
    if (const auto at = line.find("$BACKUP"); at != std::string::npos) {
      line.replace(at, 7, r.backup);
    }
    EXPECT_EQ(restore.transcript, std::vector<std::string>{line}) << c.what;
  }

  // The transcript may not be a file of the backup that the restore reads, nor any file in the
  // backup or the installation (a new one included).
  for (const std::string name :
       {"Sicherung/journal.jsonl", "Sicherung/neu.jsonl", "Palix Server/Server.ini",
        "Palix Server/LOG/Historie", "Palix Server/neu.jsonl"}) {
    BackupRun r;
    ASSERT_EQ(r.Update().status, 0);
    const Tree updated = TreeOf(r.inst);
    const Tree backup = TreeOf(r.backup);
    const CliRun refused = RunCli({"--restore", r.backup, r.inst}, "", r.scratch.Path(name));
    EXPECT_EQ(refused.status, 64) << name << "\n" << refused.output;
    EXPECT_EQ(TreeOf(r.backup), backup) << name;
    EXPECT_EQ(TreeOf(r.inst), updated) << name;
  }
}

// A run stopped before its first record leaves the empty backup folder it was given: --restore
// finds nothing to undo there and exits 0, as it does for the backup of a run stopped after it
// made its journal. And wherever SIGTERM stops a backed-up run, even before its first record,
// the restore puts the installation back. (When the signal lands depends on the scheduler, so
// the empty folder is made directly rather than hoped for.)
TEST(SetupCliBackup, ARunStoppedBeforeItsFirstRecordHasNothingToUndo) {
  {
    BackupRun r;
    ASSERT_EQ(::mkdir(r.backup.c_str(), 0700), 0);
    const Tree before = TreeOf(r.inst);
    const CliRun restore = r.Restore();
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_EQ(TreeOf(r.inst), before);
  }
  BackupRun r;
  ASSERT_EQ(::mkdir(r.backup.c_str(), 0700), 0);
  const Tree before = TreeOf(r.inst);
  {
    CliProcess cli(r.BackupArgs());
    cli.Signal(SIGTERM);
    cli.Wait();
  }
  const CliRun restore = r.Restore();
  EXPECT_EQ(restore.status, 0) << restore.output;
  EXPECT_EQ(TreeOf(r.inst), before);
}

// Anybody who can read the installation folder can lock it; a restore does not wait for such
// a hold of another user's, names its process, and restores.
TEST(SetupCliBackup, ARestoreDoesNotWaitForALockOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hold the lock as another user";
  BackupRun r;
  const Tree before = TreeOf(r.inst);
  ASSERT_EQ(r.Update().status, 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Opened as root (the scratch folder is root's alone), held as nobody.
    const int fd = ::open(r.inst.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::flock(fd, LOCK_EX) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not lock the folder";
  CliProcess restore({"--restore", r.backup, r.inst});
  const int status = restore.Wait(30);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(status, 0) << restore.output();
  EXPECT_NE(restore.output().find("von Prozess " + std::to_string(other) +
                                  " eines anderen Benutzers gesperrt"),
            std::string::npos)
      << restore.output();
  EXPECT_EQ(TreeOf(r.inst), before);
}

// Whatever way a backed-up run ends, its backup records what each change really left, so that
// the restore puts the installation back. Each row is a Unix workstation update (it changes
// nothing but its table's files) that ends early in its own way.
TEST(SetupCliBackup, EveryBackedUpRunRestores) {
  static const struct {
    const char* what;
    std::vector<std::string> table;
    std::vector<std::string> options;
    std::string_view input;
    int status;
    bool needs_root;
  } cases[] = {
      // The question comes during the delivery after B's last block: B is complete, so it is
      // installed, after its change was announced.
      {"Abbrechen right after the last block of the second file",
       {"A", "B"},
       {"--cancel-at", "4"},
       "j\n",
       2,
       false},
      {"the window closed right after the last block of the second file",
       {"A", "B"},
       {"--close-at", "4"},
       "j\n",
       2,
       false},
      // Line 1 installs the file AB; line 2 needs a folder AB, which cannot be made there.
      {"a folder where an earlier line installed a file",
       {"AB", TableLine("B", "AB")},
       {},
       "j\n",
       2,
       false},
      // SUB is a link that someone else planted: the link rule refuses the entry into it.
      {"an entry through a link the installation may not follow",
       {"A", TableLine("B", "SUB")},
       {},
       "j\n",
       2,
       true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      std::fprintf(stderr, "skipped \"%s\": a link of another user needs root\n", c.what);
      continue;
    }
    BackupRun r;
    r.UnixWorkstation();
    r.medium.Write("A", "neu A");
    r.medium.Write("B", "neu B");
    r.medium.Write("AB", "neu AB");
    r.Table(c.table);
    r.Inst("B", "alt B");
    r.scratch.MakeDir("draussen");
    ASSERT_EQ(::symlink(r.scratch.Path("draussen").c_str(), (r.inst + "/SUB").c_str()), 0);
    if (c.needs_root) {
      ASSERT_EQ(::lchown((r.inst + "/SUB").c_str(), 65534, 65534), 0);
    }
    const Tree before = TreeOf(r.inst);
    const CliRun update = r.Update(c.options, c.input);
    ASSERT_EQ(update.status, c.status) << c.what << "\n" << update.output;
    ASSERT_NE(TreeOf(r.inst), before) << c.what;

    const CliRun restore = r.Restore();
    EXPECT_EQ(restore.status, 0) << c.what << "\n" << restore.output;
    EXPECT_EQ(TreeOf(r.inst), before) << c.what;
    EXPECT_EQ(testing::NamesBelow(r.scratch.Path("draussen")), "") << c.what;
  }
}

// An update whose files all existed before: the backup keeps their old versions as the very
// files the installation had, so it allocates almost nothing of its own.
TEST(SetupCliBackup, BackupOfReplacedFilesTakesNoNewDiskSpace) {
  BackupRun r;
  constexpr int kFiles = 8;
  const std::string content(2 << 20, 'a');  // 16 MiB in all
  std::string table;
  std::set<std::pair<dev_t, ino_t>> old_files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "GROSS" + std::to_string(i) + ".DAT";
    r.medium.Write(name, content);
    r.Inst(name, std::string(content.size(), 'b'));
    struct stat st;
    ASSERT_EQ(::stat((r.inst + "/" + name).c_str(), &st), 0);
    old_files.insert({st.st_dev, st.st_ino});
    table += name + "\r\n";
  }
  r.medium.Write("Update.tab", table);
  const CliRun update = r.Update();
  ASSERT_EQ(update.status, 0) << update.output;

  std::uintmax_t new_bytes = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(r.backup)) {
    struct stat st;
    ASSERT_EQ(::stat(item.path().c_str(), &st), 0);
    if (!old_files.count({st.st_dev, st.st_ino})) {
      new_bytes += static_cast<std::uintmax_t>(st.st_blocks) * 512;
    }
  }
  EXPECT_LT(new_bytes, std::uintmax_t{1} << 20);
  EXPECT_EQ(r.Restore().status, 0);
  EXPECT_EQ(r.scratch.Read("Palix Server/GROSS0.DAT"), std::string(content.size(), 'b'));
}

// A FAT file system in an image file, mounted through fusefat: no hard links, and no
// permission bits (every file shows 0777, and changing them fails with ENOSYS).
class FatFilesystem {
 public:
  // Returns nullptr, with the reason in *why_not, where FUSE, fusefat or mkfs.fat is missing.
  static std::unique_ptr<FatFilesystem> Mount(std::string* why_not) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      *why_not = "/dev/fuse cannot be opened";
      return nullptr;
    }
    if (std::system("command -v fusefat >/dev/null && command -v mkfs.fat >/dev/null") != 0) {
      *why_not = "fusefat or mkfs.fat is not installed (packages fusefat, dosfstools)";
      return nullptr;
    }
    std::unique_ptr<FatFilesystem> fat(new FatFilesystem);
    const std::string image = fat->scratch_.Path("fat.img");
    fat->scratch_.MakeDir("mnt");
    if (std::system(("mkfs.fat -C '" + image + "' 16384 >/dev/null").c_str()) != 0 ||
        std::system(
            ("fusefat -o rw+ '" + image + "' '" + fat->path() + "' >/dev/null 2>&1").c_str()) !=
            0) {
      *why_not = "the FAT image could not be made or mounted";
      return nullptr;
    }
    fat->mounted_ = true;
    return fat;
  }
  ~FatFilesystem() {
    if (mounted_) (void)std::system(("umount '" + path() + "'").c_str());
  }
  std::string path() const { return scratch_.Path("mnt"); }

 private:
  FatFilesystem() = default;
  TempDir scratch_;
  bool mounted_ = false;
};

// A backup folder on FAT keeps copies instead of links and cannot hold the permission bits:
// the manifest holds them, and the restore puts them back.
TEST(SetupCliBackup, ABackupOnAFileSystemWithoutLinksOrPermissionBits) {
  std::string why_not;
  const std::unique_ptr<FatFilesystem> fat = FatFilesystem::Mount(&why_not);
  if (!fat) GTEST_SKIP() << "needs a FAT file system through fusefat: " << why_not;
  BackupRun r;
  r.backup = fat->path() + "/SICHER";
  const Tree before = TreeOf(r.inst);
  const CliRun update = r.Update();
  ASSERT_EQ(update.status, 0) << update.output;
  EXPECT_EQ(r.scratch.Read("Palix Server/PROG.DLL"), "neues Programm");

  const CliRun restore = r.Restore();
  EXPECT_EQ(restore.status, 0) << restore.output;
  EXPECT_EQ(TreeOf(r.inst), before);
  EXPECT_EQ(TreeOf(r.inst).at("PROG.DLL").substr(70), "0640");
}

}  // namespace
}  // namespace setup::cli
