#include "backup/restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "backup/backup_recorder.h"
#include "backup/manifest.h"
#include "backup/recorded_changes.h"
#include "backup/tree_snapshot.h"
#include "testing/temp_dir.h"

namespace setup::backup {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A server installation and the changes a server update makes to it: the Unix history
// renamed, the workstation Server.ini copied, a program replaced (with permission bits 0640),
// a new file in new nested folders, a file installed into a subfolder whose twin at the top
// is deleted, two keys of Server.ini written and the history line appended.
struct ServerUpdate {
  TempDir d;
  std::string target = d.Path("inst");
  std::string backup = d.Path("backup");

  ServerUpdate() {
    d.Write("inst/Server.ini",
            "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\nClientlevel=04\r\n");
    d.Write("inst/LOG/UnixHistorie", "Anpassung von 5.1 alt am 1.1.2020\r\n\x1a");
    d.Write("inst/PROG.DLL", std::string(5000, 'p'));
    ::chmod(d.Path("inst/PROG.DLL").c_str(), 0640);
    d.Write("inst/HELP.TXT", "alte Hilfe");
    d.MakeDir("inst/DOKU");
    d.MakeDir("inst/CLIENT/WORKSTATION");
  }

  std::string In(const std::string& relative) const { return target + "/" + relative; }

  std::vector<RecordedChange> Changes() const {
    return {
        Rename(In("LOG/UnixHistorie"), In("LOG/Historie")),
        CopyIfAbsent(In("Server.ini"), In("CLIENT/WORKSTATION/Server.ini")),
        Install(In("PROG.DLL"), "neues Programm"),
        MakeFolder(In("NEU/TIEF/ER")),
        Install(In("NEU/TIEF/ER/NEU.DAT"), "neu"),
        Install(In("DOKU/HELP.TXT"), "neue Hilfe"),
        Delete(In("HELP.TXT")),
        WriteKey(In("Server.ini"), "Installation", "Installations-Datum", "15.12.2026"),
        WriteKey(In("Server.ini"), "Installation", "Clientlevel", "05"),
        Append(In("LOG/Historie"), "Anpassung von 5.2 neu am 15.12.2026"),
    };
  }

  std::unique_ptr<BackupRecorder> StartBackup() {
    auto started = BackupRecorder::Start(backup, target);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<BackupRecorder>>(started));
    return std::move(std::get<std::unique_ptr<BackupRecorder>>(started));
  }

  // Runs the whole update with a backup that the run closes.
  void RunAndClose() {
    auto recorder = StartBackup();
    RecordAndCarryOut(*recorder, Changes());
    recorder->Close();
  }
};

TEST(Restore, PutsTheInstallationBackAsItWasBeforeTheUpdate) {
  ServerUpdate u;
  const Tree before = Snapshot(u.target);
  u.RunAndClose();
  ASSERT_NE(Snapshot(u.target), before);
  EXPECT_EQ(Snapshot(u.target).at("PROG.DLL").substr(70), "0640");

  const RestoreReport report = Restore(u.backup, u.target);
  EXPECT_EQ(report.conflicts, std::vector<std::string>{});
  EXPECT_EQ(Snapshot(u.target), before);
  // PROG.DLL, HELP.TXT, Server.ini, LOG/UnixHistorie back; NEU.DAT, DOKU/HELP.TXT,
  // LOG/Historie, the workstation Server.ini and the three folders removed.
  EXPECT_EQ(report.files_put_back, 4);
  EXPECT_EQ(report.removed, 7);
}

// A run that is killed leaves a journal without a manifest, possibly with its last change
// announced but not carried out, or carried out but not confirmed. Every such moment restores.
TEST(Restore, RestoresTheBackupOfARunKilledAtAnyMoment) {
  const std::size_t count = ServerUpdate().Changes().size();
  enum class LastChange { Announced, CarriedOut };
  for (std::size_t cut = 0; cut < count; ++cut) {
    for (const LastChange last : {LastChange::Announced, LastChange::CarriedOut}) {
      ServerUpdate u;
      const Tree before = Snapshot(u.target);
      const std::vector<RecordedChange> changes = u.Changes();
      {
        auto recorder = u.StartBackup();
        RecordAndCarryOut(*recorder, {changes.begin(), changes.begin() + cut});
        changes[cut].record(*recorder);
        if (last == LastChange::CarriedOut) changes[cut].carry_out();
      }  // killed: no confirmation, no manifest
      const std::string moment =
          "killed at change " + std::to_string(cut) +
          (last == LastChange::Announced ? " before carrying it out" : " after carrying it out");

      const RestoreReport report = Restore(u.backup, u.target);
      EXPECT_EQ(report.conflicts, std::vector<std::string>{}) << moment;
      EXPECT_EQ(Snapshot(u.target), before) << moment;
      const auto manifest = ReadManifest(u.backup);
      ASSERT_TRUE(manifest) << moment;
      EXPECT_FALSE(manifest->complete) << moment;
    }
  }
}

// A run killed during a copy leaves the copy's temporary file beside its target; it is the
// update's, so the restore removes it, and so it does with its own from a killed restore.
TEST(Restore, RemovesTemporaryFilesLeftBesideTheUpdatedFiles) {
  ServerUpdate u;
  const Tree before = Snapshot(u.target);
  const std::vector<RecordedChange> changes = u.Changes();
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(*recorder, {changes.begin(), changes.begin() + 5});
    changes[5].record(*recorder);  // DOKU/HELP.TXT, killed during its copy
  }
  u.d.Write("inst/DOKU/.HELP.TXT~setuptmp~x1Y2z3", "halb kopiert");
  u.d.Write("inst/.PROG.DLL~setuptmp~restor", "halb");
  // Names that are not ours, or not beside a file of the update, stay.
  u.d.Write("inst/DOKU/.README~setuptmp~x1Y2z3", "fremd");
  u.d.Write("inst/DOKU/.HELP.TXT~setuptmp~toolong", "fremd");
  u.d.Write("inst/DOKU/.HELP.TXT.setup-mydata", "fremd");
  Tree expected = before;
  expected["DOKU/.README~setuptmp~x1Y2z3"] = Snapshot(u.target).at("DOKU/.README~setuptmp~x1Y2z3");
  expected["DOKU/.HELP.TXT~setuptmp~toolong"] =
      Snapshot(u.target).at("DOKU/.HELP.TXT~setuptmp~toolong");
  expected["DOKU/.HELP.TXT.setup-mydata"] = Snapshot(u.target).at("DOKU/.HELP.TXT.setup-mydata");

  EXPECT_EQ(Restore(u.backup, u.target).conflicts, std::vector<std::string>{});
  EXPECT_EQ(Snapshot(u.target), expected);
}

TEST(Restore, IgnoresALastJournalLineCutShort) {
  ServerUpdate u;
  const Tree before = Snapshot(u.target);
  const std::vector<RecordedChange> changes = u.Changes();
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(*recorder, {changes.begin(), changes.begin() + 3});
  }
  std::FILE* journal = std::fopen((u.backup + "/journal.jsonl").c_str(), "a");
  std::fputs("{\"change\":\"install\",\"pa", journal);
  std::fclose(journal);
  EXPECT_EQ(Restore(u.backup, u.target).conflicts, std::vector<std::string>{});
  EXPECT_EQ(Snapshot(u.target), before);
}

TEST(Restore, RefusesWhatIsNotABackup) {
  static const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string message;  // after the backup folder's path
  } cases[] = {
      {"empty folder", [](const TempDir& d) { d.MakeDir("b"); },
       "Das Protokoll der Sicherung {b}/journal.jsonl fehlt"},
      {"other JSON lines", [](const TempDir& d) { d.Write("b/journal.jsonl", "{\"x\":1}\n"); },
       "{b}/journal.jsonl ist kein Protokoll einer Sicherung"},
      {"damaged line in the middle",
       [](const TempDir& d) {
         d.Write(
             "b/journal.jsonl",
             "{\"backup\":1,\"target\":\"/x\"}\n{\"change\":\n{\"backup\":1,\"target\":\"/x\"}\n");
       },
       "Das Protokoll der Sicherung {b}/journal.jsonl ist beschädigt"},
      {"manifest that is not one", [](const TempDir& d) { d.Write("b/manifest.json", "[]"); },
       "{b}/manifest.json ist kein Manifest einer Sicherung"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.MakeDir("inst");
    c.prepare(d);
    std::string expected = c.message;
    expected.replace(expected.find("{b}"), 3, d.Path("b"));
    try {
      Restore(d.Path("b"), d.Path("inst"));
      ADD_FAILURE() << c.name << ": restored";
    } catch (const BackupError& error) {
      EXPECT_EQ(std::string(error.what()), expected) << c.name;
    }
  }
}

// Something changed after the update: the restore lists it and changes nothing at all.
TEST(Restore, RefusesAndChangesNothingWhenAFileWasChangedSinceTheUpdate) {
  static const struct {
    const char* name;
    std::function<void(const ServerUpdate&)> change;
    std::vector<std::string> conflicts;
  } cases[] = {
      {"replaced file written",
       [](const ServerUpdate& u) { u.d.Write("inst/PROG.DLL", "x"); },
       {"Konflikt: PROG.DLL wurde nach dem Update geändert"}},
      {"replaced file deleted",
       [](const ServerUpdate& u) { fs::remove(u.In("PROG.DLL")); },
       {"Konflikt: PROG.DLL wurde nach dem Update gelöscht"}},
      {"deleted twin made again",
       [](const ServerUpdate& u) { u.d.Write("inst/HELP.TXT", "x"); },
       {"Konflikt: HELP.TXT wurde nach dem Update angelegt"}},
      {"history appended to",
       [](const ServerUpdate& u) { platform::AppendLine(u.In("LOG/Historie"), "später"); },
       {"Konflikt: LOG/Historie wurde nach dem Update geändert"}},
      {"new file became a folder",
       [](const ServerUpdate& u) {
         fs::remove(u.In("DOKU/HELP.TXT"));
         u.d.MakeDir("inst/DOKU/HELP.TXT");
       },
       {"Konflikt: DOKU/HELP.TXT ist nach dem Update keine gewöhnliche Datei mehr"}},
      {"new folder became a file",
       [](const ServerUpdate& u) {
         fs::remove_all(u.In("NEU/TIEF"));
         u.d.Write("inst/NEU/TIEF", "x");
       },
       {"Konflikt: NEU/TIEF ist nach dem Update kein Verzeichnis mehr"}},
      {"several",
       [](const ServerUpdate& u) {
         u.d.Write("inst/Server.ini", "[Server]\r\n");
         u.d.Write("inst/CLIENT/WORKSTATION/Server.ini", "");
       },
       {"Konflikt: CLIENT/WORKSTATION/Server.ini wurde nach dem Update geändert",
        "Konflikt: Server.ini wurde nach dem Update geändert"}},
  };
  for (const auto& c : cases) {
    ServerUpdate u;
    u.RunAndClose();
    c.change(u);
    const Tree changed = Snapshot(u.target);
    const RestoreReport report = Restore(u.backup, u.target);
    EXPECT_EQ(report.conflicts, c.conflicts) << c.name;
    EXPECT_EQ(Snapshot(u.target), changed) << c.name;
  }
}

TEST(Restore, RefusesWhenAKeptVersionIsNoLongerTheOneRecorded) {
  ServerUpdate u;
  u.RunAndClose();
  const Tree updated = Snapshot(u.target);
  // files/000002 is the old PROG.DLL, kept as a link; writing into it changes the backup.
  u.d.Write("backup/files/000002", "anders");
  const RestoreReport report = Restore(u.backup, u.target);
  EXPECT_EQ(report.conflicts,
            std::vector<std::string>{"Die gesicherte Fassung von PROG.DLL (files/000002) ist "
                                     "nicht mehr die der Sicherung"});
  EXPECT_EQ(Snapshot(u.target), updated);
}

// A restore killed part of the way has put back some paths and left others, possibly with its
// temporary file beside one. Running it again completes it.
TEST(Restore, ARestoreInterruptedAtAnyPointCompletesWhenRunAgain) {
  const std::size_t entries = [] {
    ServerUpdate u;
    u.RunAndClose();
    return ReadManifest(u.backup)->entries.size();
  }();
  for (std::size_t done = 0; done <= entries; ++done) {
    ServerUpdate u;
    const Tree before = Snapshot(u.target);
    u.RunAndClose();
    // The restore works from the last entry to the first; one that got `done` entries far
    // did what a restore of just those entries does.
    Manifest partial = *ReadManifest(u.backup);
    partial.entries.erase(partial.entries.begin(), partial.entries.end() - done);
    const std::string partial_backup = u.d.Path("partial");
    fs::copy(u.backup, partial_backup,
             fs::copy_options::recursive | fs::copy_options::create_hard_links);
    WriteManifest(partial_backup, partial);
    ASSERT_EQ(Restore(partial_backup, u.target).conflicts, std::vector<std::string>{});
    u.d.Write("inst/.PROG.DLL~setuptmp~restor", "halb");

    const RestoreReport report = Restore(u.backup, u.target);
    EXPECT_EQ(report.conflicts, std::vector<std::string>{}) << done << " entries restored before";
    EXPECT_EQ(Snapshot(u.target), before) << done << " entries restored before";
  }
}

TEST(Restore, RunAgainAfterItCompletedChangesNothing) {
  ServerUpdate u;
  const Tree before = Snapshot(u.target);
  u.RunAndClose();
  Restore(u.backup, u.target);
  const RestoreReport again = Restore(u.backup, u.target);
  EXPECT_EQ(again.conflicts, std::vector<std::string>{});
  EXPECT_EQ(again.files_put_back, 0);
  EXPECT_EQ(again.removed, 0);
  EXPECT_EQ(Snapshot(u.target), before);
}

// The follow-up programs write into folders the update may have made (LOG, for example);
// their files are not the update's, so such a folder stays with them.
TEST(Restore, KeepsAFolderOfTheUpdateThatHoldsOtherFiles) {
  ServerUpdate u;
  Tree before = Snapshot(u.target);
  u.RunAndClose();
  u.d.Write("inst/NEU/TIEF/qm80upd.err", "Protokoll");
  const RestoreReport report = Restore(u.backup, u.target);
  EXPECT_EQ(report.conflicts, std::vector<std::string>{});
  EXPECT_EQ(report.folders_left, (std::vector<std::string>{"NEU/TIEF", "NEU"}));
  before["NEU"] = Snapshot(u.target).at("NEU");
  before["NEU/TIEF"] = Snapshot(u.target).at("NEU/TIEF");
  before["NEU/TIEF/qm80upd.err"] = Snapshot(u.target).at("NEU/TIEF/qm80upd.err");
  EXPECT_EQ(Snapshot(u.target), before);
}

TEST(Restore, PutsBackAPermissionChangeOfAReplacedFile) {
  ServerUpdate u;
  const Tree before = Snapshot(u.target);
  u.RunAndClose();
  Restore(u.backup, u.target);
  // The old PROG.DLL is back with its 0640; someone widening it later is no conflict of the
  // update's, and a second restore narrows it again.
  ::chmod(u.In("PROG.DLL").c_str(), 0666);
  EXPECT_EQ(Restore(u.backup, u.target).files_put_back, 1);
  EXPECT_EQ(Snapshot(u.target), before);
}

}  // namespace
}  // namespace setup::backup
