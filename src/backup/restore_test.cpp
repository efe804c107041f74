#include "backup/restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "backup/backup_recorder.h"
#include "backup/json_state.h"
#include "backup/manifest.h"
#include "platform/run_state.h"
#include "testing/recorded_changes.h"
#include "testing/server_installation.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"

namespace setup::backup {
namespace {

namespace fs = std::filesystem;
using testing::Append;
using testing::CopyIfAbsent;
using testing::Delete;
using testing::Install;
using testing::MakeFolder;
using testing::RecordAndCarryOut;
using testing::RecordedChange;
using testing::Rename;
using testing::TempDir;
using testing::Tree;
using testing::TreeOf;
using testing::WriteKey;

// A server installation and the changes a server update makes to it: the Unix history
// renamed, the workstation Server.ini copied, a program replaced (with permission bits 0640),
// a new file in new nested folders, a file installed into a subfolder whose twin at the top
// is deleted, two keys of Server.ini written and the history line appended.
struct ServerUpdate {
  // The run on the real disk that the update and the restores of a test are made in.
  platform::RunState run{platform::PosixEnvironment()};
  TempDir d;
  std::string target = d.Path("inst");
  std::string backup = d.Path("backup");

  ServerUpdate() { testing::LayOutInstallationToBackUp(target); }

  std::string In(const std::string& relative) const { return target + "/" + relative; }

  std::vector<RecordedChange> Changes() {
    return {
        Rename(run, In("LOG/UnixHistorie"), In("LOG/Historie")),
        CopyIfAbsent(run, In("Server.ini"), In("CLIENT/WORKSTATION/Server.ini")),
        Install(run, In("PROG.DLL"), "neues Programm"),
        MakeFolder(run, In("NEU/TIEF/ER")),
        Install(run, In("NEU/TIEF/ER/NEU.DAT"), "neu"),
        Install(run, In("DOKU/HELP.TXT"), "neue Hilfe"),
        Delete(run, In("HELP.TXT")),
        WriteKey(run, In("Server.ini"), "Installation", "Installations-Datum", "15.12.2026"),
        WriteKey(run, In("Server.ini"), "Installation", "Clientlevel", "05"),
        Append(run, In("LOG/Historie"), "Anpassung von 5.2 neu am 15.12.2026"),
    };
  }

  std::unique_ptr<BackupRecorder> StartBackup() {
    auto started = BackupRecorder::Start(run.env, backup, target);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<BackupRecorder>>(started));
    return std::move(std::get<std::unique_ptr<BackupRecorder>>(started));
  }

  // Runs the whole update with a backup that the run closes.
  void RunAndClose() {
    auto recorder = StartBackup();
    RecordAndCarryOut(run, *recorder, Changes());
    recorder->Close(run);
  }
};

TEST(Restore, PutsTheInstallationBackAsItWasBeforeTheUpdate) {
  ServerUpdate u;
  const Tree before = TreeOf(u.target);
  u.RunAndClose();
  ASSERT_NE(TreeOf(u.target), before);
  EXPECT_EQ(TreeOf(u.target).at("PROG.DLL").substr(70), "0640");

  const RestoreReport report = Restore(u.run, u.backup, u.target);
  EXPECT_EQ(report.conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(u.target), before);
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
      const Tree before = TreeOf(u.target);
      const std::vector<RecordedChange> changes = u.Changes();
      {
        auto recorder = u.StartBackup();
        RecordAndCarryOut(u.run, *recorder, {changes.begin(), changes.begin() + cut});
        changes[cut].record(*recorder);
        if (last == LastChange::CarriedOut) changes[cut].carry_out();
      }  // killed: no confirmation, no manifest
      const std::string moment =
          "killed at change " + std::to_string(cut) +
          (last == LastChange::Announced ? " before carrying it out" : " after carrying it out");

      const RestoreReport report = Restore(u.run, u.backup, u.target);
      EXPECT_EQ(report.conflicts, std::vector<std::string>{}) << moment;
      EXPECT_EQ(TreeOf(u.target), before) << moment;
      const auto manifest = ReadManifest(u.run, u.backup);
      ASSERT_TRUE(manifest) << moment;
      EXPECT_FALSE(manifest->complete) << moment;
    }
  }
}

// A run killed during a copy leaves the copy's temporary file beside its target; it is the
// update's, so the restore removes it, and so it does with its own from a killed restore.
TEST(Restore, RemovesTemporaryFilesLeftBesideTheUpdatedFiles) {
  ServerUpdate u;
  const Tree before = TreeOf(u.target);
  const std::vector<RecordedChange> changes = u.Changes();
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(u.run, *recorder, {changes.begin(), changes.begin() + 5});
    changes[5].record(*recorder);  // DOKU/HELP.TXT, killed during its copy
  }
  u.d.Write("inst/DOKU/.HELP.TXT~setuptmp~x1Y2z3", "halb kopiert");
  u.d.Write("inst/.PROG.DLL~setuptmp~restor", "halb");
  // Names that are not ours, or not beside a file of the update, stay.
  u.d.Write("inst/DOKU/.README~setuptmp~x1Y2z3", "fremd");
  u.d.Write("inst/DOKU/.HELP.TXT~setuptmp~toolong", "fremd");
  u.d.Write("inst/DOKU/.HELP.TXT.setup-mydata", "fremd");
  Tree expected = before;
  expected["DOKU/.README~setuptmp~x1Y2z3"] = TreeOf(u.target).at("DOKU/.README~setuptmp~x1Y2z3");
  expected["DOKU/.HELP.TXT~setuptmp~toolong"] =
      TreeOf(u.target).at("DOKU/.HELP.TXT~setuptmp~toolong");
  expected["DOKU/.HELP.TXT.setup-mydata"] = TreeOf(u.target).at("DOKU/.HELP.TXT.setup-mydata");

  EXPECT_EQ(Restore(u.run, u.backup, u.target).conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(u.target), expected);
}

TEST(Restore, IgnoresALastJournalLineCutShort) {
  ServerUpdate u;
  const Tree before = TreeOf(u.target);
  const std::vector<RecordedChange> changes = u.Changes();
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(u.run, *recorder, {changes.begin(), changes.begin() + 3});
  }
  std::FILE* journal = std::fopen((u.backup + "/journal.jsonl").c_str(), "a");
  std::fputs("{\"change\":\"install\",\"pa", journal);
  std::fclose(journal);
  EXPECT_EQ(Restore(u.run, u.backup, u.target).conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(u.target), before);
}

TEST(Restore, RefusesWhatIsNotABackup) {
  static const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string message;  // {b}: the backup folder's path
    int code;             // the errno the error carries
    std::string file;     // and the file it names, in the backup folder
  } cases[] = {
      {"no folder", [](const TempDir&) {}, "Das Protokoll der Sicherung {b}/journal.jsonl fehlt",
       ENOENT, "journal.jsonl"},
      {"folder of other files", [](const TempDir& d) { d.Write("b/notiz.txt", "x"); },
       "Das Protokoll der Sicherung {b}/journal.jsonl fehlt", ENOENT, "journal.jsonl"},
      {"other JSON lines", [](const TempDir& d) { d.Write("b/journal.jsonl", "{\"x\":1}\n"); },
       "{b}/journal.jsonl ist kein Protokoll einer Sicherung", EBADMSG, "journal.jsonl"},
      {"damaged line in the middle",
       [](const TempDir& d) {
         d.Write(
             "b/journal.jsonl",
             "{\"backup\":1,\"target\":\"/x\"}\n{\"change\":\n{\"backup\":1,\"target\":\"/x\"}\n");
       },
       "Das Protokoll der Sicherung {b}/journal.jsonl ist beschädigt", EBADMSG, "journal.jsonl"},
      {"manifest that is not one", [](const TempDir& d) { d.Write("b/manifest.json", "[]"); },
       "{b}/manifest.json ist kein Manifest einer Sicherung", EBADMSG, "manifest.json"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.MakeDir("inst");
    c.prepare(d);
    std::string expected = c.message;
    expected.replace(expected.find("{b}"), 3, d.Path("b"));
    try {
      platform::RunState run(platform::PosixEnvironment());
      Restore(run, d.Path("b"), d.Path("inst"));
      ADD_FAILURE() << c.name << ": restored";
    } catch (const platform::IoError& error) {
      // The one error type for what stops a run, and of its own kind for whoever tells an
      // unusable backup from a failed change.
      EXPECT_NE(dynamic_cast<const BackupError*>(&error), nullptr) << c.name;
      EXPECT_EQ(std::string(error.what()), expected) << c.name;
      EXPECT_EQ(error.code(), c.code) << c.name << ": " << std::strerror(error.code());
      EXPECT_EQ(error.path(), d.Path("b/" + c.file)) << c.name;
    }
  }
}

// Something changed after the update: the restore lists it and changes nothing at all.
TEST(Restore, RefusesAndChangesNothingWhenAFileWasChangedSinceTheUpdate) {
  static const struct {
    const char* name;
    std::function<void(ServerUpdate&)> change;
    std::vector<std::string> conflicts;
  } cases[] = {
      {"replaced file written",
       [](ServerUpdate& u) { u.d.Write("inst/PROG.DLL", "x"); },
       {"Konflikt: PROG.DLL wurde nach dem Update geändert"}},
      {"replaced file deleted",
       [](ServerUpdate& u) { fs::remove(u.In("PROG.DLL")); },
       {"Konflikt: PROG.DLL wurde nach dem Update gelöscht"}},
      {"deleted twin made again",
       [](ServerUpdate& u) { u.d.Write("inst/HELP.TXT", "x"); },
       {"Konflikt: HELP.TXT wurde nach dem Update angelegt"}},
      {"history appended to",
       [](ServerUpdate& u) { platform::AppendLine(u.run, u.In("LOG/Historie"), "später"); },
       {"Konflikt: LOG/Historie wurde nach dem Update geändert"}},
      {"new file became a folder",
       [](ServerUpdate& u) {
         fs::remove(u.In("DOKU/HELP.TXT"));
         u.d.MakeDir("inst/DOKU/HELP.TXT");
       },
       {"Konflikt: DOKU/HELP.TXT ist nach dem Update keine gewöhnliche Datei mehr"}},
      {"new folder became a file",
       [](ServerUpdate& u) {
         fs::remove_all(u.In("NEU/TIEF"));
         u.d.Write("inst/NEU/TIEF", "x");
       },
       {"Konflikt: NEU/TIEF ist nach dem Update kein Verzeichnis mehr"}},
      {"several",
       [](ServerUpdate& u) {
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
    const Tree changed = TreeOf(u.target);
    const RestoreReport report = Restore(u.run, u.backup, u.target);
    EXPECT_EQ(report.conflicts, c.conflicts) << c.name;
    EXPECT_EQ(TreeOf(u.target), changed) << c.name;
  }
}

// A file larger than the backup takes digests of is told by its fingerprint: a byte written
// into it in place after the update (the same inode, the same size, a later modification time)
// is a change all the same, and the restore leaves it.
TEST(Restore, TellsALargeFileChangedInPlaceByItsModificationTime) {
  ServerUpdate u;
  const std::string big = u.In("GROSS.DAT");
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(u.run, *recorder,
                      {Install(u.run, big, std::string(kDigestLimit + 1000, 'g'))});
    recorder->Close(u.run);
  }
  struct stat installed {};
  ASSERT_EQ(::stat(big.c_str(), &installed), 0);
  {
    std::fstream file(big, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    file.put('x');
  }
  // Written a second later than installed, whatever the clock's granularity.
  timespec times[2] = {installed.st_atim, installed.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
  const Tree changed = TreeOf(u.target);

  const RestoreReport report = Restore(u.run, u.backup, u.target);
  EXPECT_EQ(report.conflicts,
            std::vector<std::string>{"Konflikt: GROSS.DAT wurde nach dem Update geändert"});
  EXPECT_EQ(TreeOf(u.target), changed);
}

TEST(Restore, RefusesWhenAKeptVersionIsNoLongerTheOneRecorded) {
  // files/000002 is the old PROG.DLL, kept as a link.
  static const struct {
    const char* name;
    std::function<void(ServerUpdate&)> change;
  } cases[] = {
      {"kept file written", [](ServerUpdate& u) { u.d.Write("backup/files/000002", "x"); }},
      {"its digest in the manifest edited by hand, its fingerprint left",
       [](ServerUpdate& u) {
         Manifest manifest = *ReadManifest(u.run, u.backup);
         for (ManifestEntry& entry : manifest.entries) {
           if (entry.path != "PROG.DLL") continue;
           ASSERT_FALSE(entry.before.sha256.empty());
           entry.before.sha256 =
               Sha256OfFile(platform::PosixEnvironment(), u.In("Server.ini")).value_or("");
         }
         WriteManifest(u.run, u.backup, manifest);
       }},
  };
  for (const auto& c : cases) {
    ServerUpdate u;
    u.RunAndClose();
    const Tree updated = TreeOf(u.target);
    c.change(u);
    const RestoreReport report = Restore(u.run, u.backup, u.target);
    EXPECT_EQ(report.conflicts,
              std::vector<std::string>{"Die gesicherte Fassung von PROG.DLL (files/000002) ist "
                                       "nicht mehr die der Sicherung"})
        << c.name;
    EXPECT_EQ(TreeOf(u.target), updated) << c.name;
  }
}

// A restore killed part of the way has put back some paths and left others, possibly with its
// temporary file beside one. Running it again completes it.
TEST(Restore, ARestoreInterruptedAtAnyPointCompletesWhenRunAgain) {
  const std::size_t entries = [] {
    ServerUpdate u;
    u.RunAndClose();
    return ReadManifest(u.run, u.backup)->entries.size();
  }();
  for (std::size_t done = 0; done <= entries; ++done) {
    ServerUpdate u;
    const Tree before = TreeOf(u.target);
    u.RunAndClose();
    // The restore works from the last entry to the first; one that got `done` entries far
    // did what a restore of just those entries does.
    Manifest partial = *ReadManifest(u.run, u.backup);
    partial.entries.erase(partial.entries.begin(), partial.entries.end() - done);
    // A copy, not hard links: kept versions with names in another folder are refused.
    const std::string partial_backup = u.d.Path("partial");
    fs::copy(u.backup, partial_backup, fs::copy_options::recursive);
    WriteManifest(u.run, partial_backup, partial);
    ASSERT_EQ(Restore(u.run, partial_backup, u.target).conflicts, std::vector<std::string>{});
    u.d.Write("inst/.PROG.DLL~setuptmp~restor", "halb");

    const RestoreReport report = Restore(u.run, u.backup, u.target);
    EXPECT_EQ(report.conflicts, std::vector<std::string>{}) << done << " entries restored before";
    EXPECT_EQ(TreeOf(u.target), before) << done << " entries restored before";
  }
}

TEST(Restore, RunAgainAfterItCompletedChangesNothing) {
  ServerUpdate u;
  const Tree before = TreeOf(u.target);
  u.RunAndClose();
  Restore(u.run, u.backup, u.target);
  const RestoreReport again = Restore(u.run, u.backup, u.target);
  EXPECT_EQ(again.conflicts, std::vector<std::string>{});
  EXPECT_EQ(again.files_put_back, 0);
  EXPECT_EQ(again.removed, 0);
  EXPECT_EQ(TreeOf(u.target), before);
}

// A file kept as a link went back as that very file, with its setuid bit, and left the
// backup: run again, the restore finds it back, bit and all, rather than taking the bit away.
TEST(Restore, RunAgainKeepsTheSetuidBitOfAFilePutBackByLink) {
  ServerUpdate u;
  ASSERT_EQ(::chmod(u.In("PROG.DLL").c_str(), 04750), 0);
  const Tree before = TreeOf(u.target);
  u.RunAndClose();
  Restore(u.run, u.backup, u.target);
  ASSERT_EQ(TreeOf(u.target), before);
  const std::optional<Manifest> manifest = ReadManifest(u.run, u.backup);
  ASSERT_TRUE(manifest.has_value());
  for (const ManifestEntry& entry : manifest->entries) {
    if (entry.path != "PROG.DLL") continue;
    ASSERT_TRUE(entry.before.stored_by_link);
    ASSERT_FALSE(fs::exists(u.backup + "/" + entry.before.stored)) << "it went back by link";
  }
  const RestoreReport again = Restore(u.run, u.backup, u.target);
  EXPECT_EQ(again.conflicts, std::vector<std::string>{});
  EXPECT_EQ(again.files_put_back, 0);
  EXPECT_EQ(TreeOf(u.target), before);
}

// The follow-up programs write into folders the update may have made (LOG, for example);
// their files are not the update's, so such a folder stays with them.
TEST(Restore, KeepsAFolderOfTheUpdateThatHoldsOtherFiles) {
  ServerUpdate u;
  Tree before = TreeOf(u.target);
  u.RunAndClose();
  u.d.Write("inst/NEU/TIEF/qm80upd.err", "Protokoll");
  const RestoreReport report = Restore(u.run, u.backup, u.target);
  EXPECT_EQ(report.conflicts, std::vector<std::string>{});
  EXPECT_EQ(report.folders_left, (std::vector<std::string>{"NEU/TIEF", "NEU"}));
  before["NEU"] = TreeOf(u.target).at("NEU");
  before["NEU/TIEF"] = TreeOf(u.target).at("NEU/TIEF");
  before["NEU/TIEF/qm80upd.err"] = TreeOf(u.target).at("NEU/TIEF/qm80upd.err");
  EXPECT_EQ(TreeOf(u.target), before);
}

TEST(Restore, PutsBackAPermissionChangeOfAReplacedFile) {
  ServerUpdate u;
  const Tree before = TreeOf(u.target);
  u.RunAndClose();
  Restore(u.run, u.backup, u.target);
  // The old PROG.DLL is back with its 0640; someone widening it later is no conflict of the
  // update's, and a second restore narrows it again.
  ::chmod(u.In("PROG.DLL").c_str(), 0666);
  EXPECT_EQ(Restore(u.run, u.backup, u.target).files_put_back, 1);
  EXPECT_EQ(TreeOf(u.target), before);
}

// Everything below `root` but the folders `skip`, as a tree: what a restore must not touch,
// each path with its content and permission bits, its owner, its number of names and, for a
// symbolic link, where it points.
Tree SnapshotWithout(const std::string& root, const std::set<std::string>& skip) {
  Tree tree;
  for (const auto& [path, state] : TreeOf(root)) {
    const std::string top = path.substr(0, path.find('/'));
    if (skip.count(top)) continue;
    const std::string whole = root + "/" + path;
    struct stat st {};
    EXPECT_EQ(::lstat(whole.c_str(), &st), 0) << whole;
    std::string& entry = tree[path];
    entry = state + " owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
            " names " + std::to_string(st.st_nlink);
    if (S_ISLNK(st.st_mode)) entry += " -> " + fs::read_symlink(whole).string();
  }
  return tree;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xf];
  }
  return hex;
}

// A backup whose manifest or journal someone has changed, so that the restore would reach
// outside the installation or read a kept version from outside the backup. Each is refused
// whole: nothing in the installation, nothing outside it changes, and the message names the
// entry.
TEST(Restore, RefusesWholeABackupThatReachesOutside) {
  // What the crafted entry is after: a file outside to delete (its state after the "update"
  // is what it holds now), to overwrite or make from a kept version, a folder to remove, or a
  // kept version outside to copy into the installation.
  enum class Aim { DeleteVictim, OverwriteVictim, RemoveFolder, ReadSecret, PlantLink };
  static const struct {
    const char* name;
    Aim aim;
    const char* path;      // {d} is the scratch folder
    bool path_as_hex;      // written as path_hex, as for a name that is not UTF-8
    const char* stored;    // for the aims that put a kept version back
    bool only_in_journal;  // the run was killed: the restore reads the journal
    const char* message;   // after "Die Sicherung ist ungültig: "
  } cases[] = {
      {"climbs out", Aim::DeleteVictim, "../out/victim", false, nullptr, false,
       "../out/victim liegt nicht in der Installation"},
      {"climbs out, as path_hex", Aim::DeleteVictim, "../out/victim", true, nullptr, false,
       "../out/victim liegt nicht in der Installation"},
      {"climbs out with Windows delimiters", Aim::DeleteVictim, "..\\out\\victim", false, nullptr,
       false, "..\\out\\victim liegt nicht in der Installation"},
      {"absolute", Aim::DeleteVictim, "{d}/out/victim", false, nullptr, false,
       "{d}/out/victim liegt nicht in der Installation"},
      {"climbs out in the middle", Aim::OverwriteVictim, "DOKU/../../out/victim", false,
       "files/000001", false, "DOKU/../../out/victim liegt nicht in der Installation"},
      // AUSSEN is another user's link, which the installer never follows; an administrator's
      // link (root's or the installation owner's) is followed as the run follows it.
      {"through another user's link in the installation", Aim::OverwriteVictim, "AUSSEN/victim",
       false, "files/000001", false, "AUSSEN/victim liegt nicht in der Installation"},
      {"through another user's link, from the journal", Aim::DeleteVictim, "AUSSEN/victim", false,
       nullptr, true, "AUSSEN/victim liegt nicht in der Installation"},
      {"climbs out, from the journal", Aim::OverwriteVictim, "../out/victim", false, "files/000001",
       true, "../out/victim liegt nicht in der Installation"},
      {"a folder outside", Aim::RemoveFolder, "../out/folder", false, nullptr, false,
       "../out/folder liegt nicht in der Installation"},
      {"kept version outside", Aim::ReadSecret, "NEU.DAT", false, "../out/secret", false,
       "die gesicherte Fassung ../out/secret von NEU.DAT liegt nicht in der Sicherung"},
      {"kept version at an absolute path", Aim::ReadSecret, "NEU.DAT", false, "{d}/out/secret",
       false, "die gesicherte Fassung {d}/out/secret von NEU.DAT liegt nicht in der Sicherung"},
      {"kept version through a link in the backup", Aim::ReadSecret, "NEU.DAT", false, "files/link",
       false, "die gesicherte Fassung files/link von NEU.DAT liegt nicht in der Sicherung"},
      {"kept version outside, from the journal", Aim::ReadSecret, "NEU.DAT", false,
       "files/../../out/secret", true,
       "die gesicherte Fassung files/../../out/secret von NEU.DAT liegt nicht in der "
       "Sicherung"},
      {"a link to put back that points outside", Aim::PlantLink, "BIN", false, nullptr, false,
       "die Verknüpfung BIN -> ../out/victim zeigt aus der Installation hinaus"},
  };
  int skipped = 0;
  for (const auto& c : cases) {
    const bool through_aussen = std::string(c.path).starts_with("AUSSEN/");
    if (through_aussen && ::geteuid() != 0) {
      ++skipped;
      continue;
    }
    ServerUpdate u;
    u.d.Write("out/victim", "Opfer");
    u.d.Write("out/secret", "Geheimnis");
    ::chmod(u.d.Path("out/secret").c_str(), 0600);
    u.d.MakeDir("out/folder");
    fs::create_directory_symlink("../out", u.In("AUSSEN"));
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown(u.In("AUSSEN").c_str(), 65534, 65534), 0);
    }
    const std::set<std::string> own = {"inst", "backup"};
    u.RunAndClose();
    fs::create_symlink("../../out/secret", u.backup + "/files/link");
    auto expand = [&u](std::string text) {
      for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) {
        text.replace(at, 3, u.d.path());
      }
      return text;
    };

    // The crafted entry, as the recorder would have written it.
    const std::string path = expand(c.path);
    PathState before;
    std::optional<PathState> after;
    switch (c.aim) {
      case Aim::DeleteVictim:
        after =
            *Observe(platform::PosixEnvironment(), u.d.Path("out/victim"), /*with_digest=*/true);
        break;
      case Aim::RemoveFolder:
        after = PathState{};
        after->kind = PathState::Kind::Folder;
        break;
      case Aim::OverwriteVictim:
      case Aim::ReadSecret:
        before.kind = PathState::Kind::File;
        before.stored = expand(c.stored);
        before.mode = 0666;
        {
          // The kept version's digest is right, so that only the place is wrong.
          const std::string kept =
              before.stored.front() == '/' ? before.stored : u.backup + "/" + before.stored;
          before.sha256 = Sha256OfFile(platform::PosixEnvironment(), kept).value_or("");
          before.size = static_cast<std::int64_t>(fs::file_size(kept));
        }
        // Overwrite: the "update" left the victim as it is now; read: it made nothing there.
        after = c.aim == Aim::OverwriteVictim
                    ? *Observe(platform::PosixEnvironment(), u.d.Path("out/victim"), true)
                    : PathState{};
        break;
      case Aim::PlantLink:
        before.kind = PathState::Kind::Link;
        before.link_target = "../out/victim";
        after = PathState{};
        break;
    }
    nlohmann::json entry;
    if (c.path_as_hex) {
      entry["path_hex"] = Hex(path);
    } else {
      entry["path"] = path;
    }
    const bool folder = c.aim == Aim::RemoveFolder;
    if (c.only_in_journal) {
      // The journal of a run killed after this change: no manifest yet.
      fs::remove(u.backup + "/manifest.json");
      nlohmann::json change = entry;
      change["change"] = folder ? "folder" : "install";
      change["before"] = StateToJson(before);
      nlohmann::json done = {{"after", StateToJson(*after)}};
      if (c.path_as_hex) {
        done["done_hex"] = Hex(path);
      } else {
        done["done"] = path;
      }
      std::ofstream(u.backup + "/journal.jsonl", std::ios::app) << change.dump() << "\n"
                                                                << done.dump() << "\n";
    } else {
      nlohmann::json manifest = nlohmann::json::parse(u.d.Read("backup/manifest.json"));
      entry["kind"] = folder ? "folder" : "file";
      entry["changes"] = {folder ? "folder" : "install"};
      entry["before"] = StateToJson(before);
      entry["after"] = StateToJson(*after);
      manifest["entries"].push_back(entry);
      u.d.Write("backup/manifest.json", manifest.dump(1));
    }
    const Tree installation = TreeOf(u.target);
    const Tree outside = SnapshotWithout(u.d.path(), own);

    const RestoreReport report = Restore(u.run, u.backup, u.target);
    EXPECT_EQ(report.conflicts,
              std::vector<std::string>{"Die Sicherung ist ungültig: " + expand(c.message)})
        << c.name;
    EXPECT_EQ(TreeOf(u.target), installation) << c.name;
    EXPECT_EQ(SnapshotWithout(u.d.path(), own), outside) << c.name;
    EXPECT_EQ(u.d.Read("out/victim"), "Opfer") << c.name;
  }
  if (skipped > 0) {
    GTEST_SKIP() << skipped << " rows need root to give a link to another user (lchown)";
  }
}

// A kept version for a crafted entry: the file `stored` of the backup, described as the recorder
// would describe it, with the permission bits and owner the manifest claims for it.
PathState KeptAs(ServerUpdate& u, const std::string& stored, mode_t mode, uid_t uid, bool by_link) {
  PathState state;
  state.kind = PathState::Kind::File;
  state.stored = stored;
  state.stored_by_link = by_link;
  const std::string kept = u.backup + "/" + stored;
  state.sha256 = Sha256OfFile(platform::PosixEnvironment(), kept).value_or("");
  state.size = static_cast<std::int64_t>(fs::file_size(kept));
  state.mode = mode;
  state.uid = uid;
  state.gid = uid;
  return state;
}

PathState LinkTo(const std::string& target) {
  PathState state;
  state.kind = PathState::Kind::Link;
  state.link_target = target;
  return state;
}

// Adds entries to the backup's manifest for paths the "update" left empty, each with what it
// claims was there before; `alone`: in place of the update's own.
void AddEntries(ServerUpdate& u, const std::vector<std::pair<std::string, PathState>>& entries,
                bool alone = false) {
  Manifest manifest = *ReadManifest(u.run, u.backup);
  if (alone) manifest.entries.clear();
  for (const auto& [path, before] : entries) {
    ManifestEntry entry;
    entry.path = path;
    entry.changes = {"install"};
    entry.before = before;
    entry.after = PathState{};
    manifest.entries.push_back(entry);
  }
  WriteManifest(u.run, u.backup, manifest);
}

// "UID:GID MODE" of `path` itself.
std::string OwnerAndMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
}

// Makes `path` a file of `uid` (a user other than the one running the tests, when root) with
// the permission bits `mode`.
void GiveTo(const std::string& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A kept version that goes back by link is the backup's file too, so the owner and bits the
// restore gives it reach the backup. When it cannot be put in place after all (here a backup
// whose records say the update left a folder where PROG.DLL was, and a folder with a file in
// it is there), the kept file stays in the backup with the owner and bits it had.
TEST(Restore, AKeptFileThatCannotGoBackByLinkKeepsItsBitsInTheBackup) {
  ServerUpdate u;
  u.RunAndClose();
  Manifest manifest = *ReadManifest(u.run, u.backup);
  std::string kept;
  for (ManifestEntry& entry : manifest.entries) {
    if (entry.path != "PROG.DLL") continue;
    ASSERT_TRUE(entry.before.stored_by_link);
    kept = u.backup + "/" + entry.before.stored;
    entry.before.mode = 0200;  // bits the kept file does not have
    entry.after = PathState{};
    entry.after->kind = PathState::Kind::Folder;
  }
  ASSERT_FALSE(kept.empty());
  WriteManifest(u.run, u.backup, manifest);
  ASSERT_TRUE(fs::remove(u.In("PROG.DLL")));
  u.d.Write("inst/PROG.DLL/INNEN", "besetzt");
  const std::string kept_before = OwnerAndMode(kept);

  EXPECT_THROW(Restore(u.run, u.backup, u.target), platform::IoError);
  EXPECT_EQ(OwnerAndMode(kept), kept_before);
  EXPECT_EQ(u.d.Read("inst/PROG.DLL/INNEN"), "besetzt");
}

// A backup that someone who can write the backup folder has changed so that the restore, run
// as root, would go outside through links it puts back itself, give a file setuid bits or an
// owner its kept version does not carry, change a file outside through a kept version linked
// to it, or write through a link planted among the backup's own files. Whatever the row, the
// files outside the installation and the backup are exactly as they were, with their owners
// and permission bits; a refused backup changes nothing at all.
TEST(Restore, TakesFromACraftedBackupNothingButWhatItMayGive) {
  constexpr uid_t kOther = 65534;  // another user: nobody
  const std::string self =
      std::to_string(::geteuid()) + ":" + std::to_string(::getegid());  // who restores
  static const struct {
    const char* name;
    bool needs_root;                             // to give files to another user
    std::function<void(ServerUpdate&)> prepare;  // before the update
    std::function<void(ServerUpdate&)> craft;    // after it, on the backup
    std::vector<std::string> refusals;  // after "Die Sicherung ist ungültig: "; none: restores
    // For a backup that restores: path below the scratch folder -> OwnerAndMode afterwards.
    std::map<std::string, std::string> owner_and_mode;
  } cases[] = {
      {"links put back make a way out for a file put back",
       false,
       nullptr,
       [](ServerUpdate& u) {
         u.d.Write("backup/files/evil", "Angreifer");
         AddEntries(u, {{"A/B/L/victim", KeptAs(u, "files/evil", 0644, 0, false)},
                        {"A/B/L", LinkTo("../out")},
                        {"A/B", LinkTo("..")}});
       },
       {"A/B/L/victim führt durch die Verknüpfung A/B, die die Wiederherstellung ändert",
        "A/B/L führt durch die Verknüpfung A/B, die die Wiederherstellung ändert"},
       {}},
      {"a link put back in a folder that is a link of the installation to itself",
       false,
       nullptr,
       [](ServerUpdate& u) {
         fs::create_directory_symlink(".", u.In("SUB"));
         AddEntries(u, {{"SUB/L", LinkTo("../out")}});
       },
       {"die Verknüpfung SUB/L -> ../out zeigt aus der Installation hinaus"},
       {}},
      {"a link put back that leads out through another link put back",
       false,
       nullptr,
       [](ServerUpdate& u) {
         AddEntries(u, {{"D/Q", LinkTo("..")}, {"P", LinkTo("D/Q/../out")}});
       },
       {"die Verknüpfung P -> D/Q/../out zeigt aus der Installation hinaus"},
       {}},
      // Another user's link: an administrator's would be followed, as the run follows it.
      {"through another user's link to a sibling folder whose name begins as the installation's "
       "does",
       true,
       nullptr,
       [](ServerUpdate& u) {
         u.d.Write("inst2/victim", "Opfer");
         fs::create_directory_symlink(u.d.Path("inst2"), u.In("NACHBAR"));
         ASSERT_EQ(::lchown(u.In("NACHBAR").c_str(), kOther, kOther), 0);
         u.d.Write("backup/files/evil", "Angreifer");
         AddEntries(u, {{"NACHBAR/victim", KeptAs(u, "files/evil", 0644, 0, false)}});
       },
       {"NACHBAR/victim liegt nicht in der Installation"},
       {}},
      {"a link put back with an absolute target outside",
       false,
       nullptr,
       [](ServerUpdate& u) {
         AddEntries(u, {{"BIN2", LinkTo(u.d.Path("out/victim"))}});
       },
       {"die Verknüpfung BIN2 -> {d}/out/victim zeigt aus der Installation hinaus"},
       {}},
      {"a kept version outside files/, through a link in the backup folder",
       false,
       nullptr,
       [](ServerUpdate& u) {
         fs::create_directory_symlink("../out", u.backup + "/AUS");
         AddEntries(u, {{"NEU2.DAT", KeptAs(u, "AUS/secret", 0644, 0, false)}});
       },
       {"die gesicherte Fassung AUS/secret von NEU2.DAT liegt nicht in der Sicherung"},
       {}},
      {"the folder of kept versions a link to a folder outside",
       false,
       nullptr,
       [](ServerUpdate& u) {
         fs::rename(u.backup + "/files", u.backup + "/files.alt");
         fs::create_directory_symlink("../out", u.backup + "/files");
         AddEntries(u, {{"NEU2.DAT", KeptAs(u, "files/secret", 0644, 0, false)}},
                    /*alone=*/true);
       },
       {"die gesicherte Fassung files/secret von NEU2.DAT liegt nicht in der Sicherung"},
       {}},
      {"setuid and owner root from the manifest, the kept file another user's",
       true,
       nullptr,
       [](ServerUpdate& u) {
         u.d.Write("backup/files/evil", "#!/bin/sh\n");
         GiveTo(u.backup + "/files/evil", kOther, 04755);
         AddEntries(u, {{"NEU2.DAT", KeptAs(u, "files/evil", 04755, 0, false)}});
       },
       {},
       {{"inst/NEU2.DAT", "{self} 0755"}, {"backup/files/evil", "65534:65534 4755"}}},
      {"setuid from the manifest, the kept file without it",
       false,
       nullptr,
       [](ServerUpdate& u) {
         u.d.Write("backup/files/plain", "#!/bin/sh\n");
         ::chmod((u.backup + "/files/plain").c_str(), 0644);
         AddEntries(u, {{"NEU2.DAT", KeptAs(u, "files/plain", 06755, ::geteuid(), false)}});
       },
       {},
       {{"inst/NEU2.DAT", "{self} 0755"}}},
      {"owner root from the manifest, kept as a link, the kept file another user's",
       true,
       nullptr,
       [](ServerUpdate& u) {
         u.d.Write("backup/files/evil", "#!/bin/sh\n");
         GiveTo(u.backup + "/files/evil", kOther, 04755);
         AddEntries(u, {{"NEU2.DAT", KeptAs(u, "files/evil", 04755, 0, true)}});
       },
       {},
       {{"inst/NEU2.DAT", "{self} 0755"}, {"backup/files/evil", "65534:65534 4755"}}},
      {"a kept version linked to a file outside",
       false,
       nullptr,
       [](ServerUpdate& u) {
         u.d.Write("out/own", "#!/bin/sh\n");
         if (::geteuid() == 0) GiveTo(u.d.Path("out/own"), kOther, 0755);
         fs::create_hard_link(u.d.Path("out/own"), u.backup + "/files/000099");
         AddEntries(u, {{"NEU2.DAT", KeptAs(u, "files/000099", 04755, 0, true)}});
       },
       {"die gesicherte Fassung files/000099 von NEU2.DAT ist auch außerhalb der Sicherung "
        "verknüpft"},
       {}},
      {"a kept copy linked to a secret outside",
       false,
       nullptr,
       [](ServerUpdate& u) {
         fs::create_hard_link(u.d.Path("out/secret"), u.backup + "/files/000099");
         AddEntries(u, {{"NEU2.DAT", KeptAs(u, "files/000099", 0644, 0, false)}});
       },
       {"die gesicherte Fassung files/000099 von NEU2.DAT ist auch außerhalb der Sicherung "
        "verknüpft"},
       {}},
      {"a link planted at the manifest's temporary name of a killed run's backup",
       false,
       nullptr,
       [](ServerUpdate& u) {
         fs::remove(u.backup + "/manifest.json");
         fs::create_symlink("../out/victim", u.backup + "/manifest.json.tmp");
       },
       {},
       {{"inst/PROG.DLL", "{self} 0640"}}},
      {"the installation's owners and setuid bits of its own come back",
       true,
       [](ServerUpdate& u) {
         GiveTo(u.In("PROG.DLL"), kOther, 04750);   // kept as a link
         GiveTo(u.In("Server.ini"), kOther, 0604);  // kept as a copy
       },
       nullptr,
       {},
       {{"inst/PROG.DLL", "65534:65534 4750"}, {"inst/Server.ini", "65534:65534 0604"}}},
  };
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      skipped.push_back(c.name);
      continue;
    }
    ServerUpdate u;
    u.d.Write("out/victim", "Opfer");
    u.d.Write("out/secret", "Geheimnis");
    ::chmod(u.d.Path("out/secret").c_str(), 0600);
    if (c.prepare) c.prepare(u);
    u.RunAndClose();
    if (c.craft) c.craft(u);
    const std::set<std::string> own = {"inst", "backup"};
    const Tree installation = TreeOf(u.target);
    const Tree outside = SnapshotWithout(u.d.path(), own);

    const RestoreReport report = Restore(u.run, u.backup, u.target);
    std::vector<std::string> refusals;
    for (std::string refusal : c.refusals) {
      if (const auto at = refusal.find("{d}"); at != std::string::npos) {
        refusal.replace(at, 3, u.d.path());
      }
      refusals.push_back("Die Sicherung ist ungültig: " + refusal);
    }
    EXPECT_EQ(report.conflicts, refusals) << c.name;
    EXPECT_EQ(SnapshotWithout(u.d.path(), own), outside) << c.name;
    if (!refusals.empty()) {
      EXPECT_EQ(TreeOf(u.target), installation) << c.name;
    }
    for (auto [path, expected] : c.owner_and_mode) {
      if (expected.compare(0, 6, "{self}") == 0) expected.replace(0, 6, self);
      EXPECT_EQ(OwnerAndMode(u.d.Path(path)), expected) << c.name << ": " << path;
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped.size() << " rows need root to give files to another user, e.g. "
                 << skipped.front();
  }
}

// A backup restores only into the folder it was made from, however that folder is named.
TEST(Restore, RestoresOnlyIntoTheInstallationTheBackupWasMadeFrom) {
  static const struct {
    const char* name;
    const char* restore_into;  // relative to the scratch folder
    bool refused;
  } cases[] = {
      {"another installation", "other", true},
      {"the same folder", "inst", false},
      {"the same folder through a link", "link", false},
      {"the same folder, named with ..", "other/../inst", false},
  };
  for (const auto& c : cases) {
    ServerUpdate u;
    const Tree before = TreeOf(u.target);
    u.RunAndClose();
    fs::copy(u.target, u.d.Path("other"), fs::copy_options::recursive);
    fs::create_directory_symlink(u.target, u.d.Path("link"));
    const Tree other = TreeOf(u.d.Path("other"));
    const Tree updated = TreeOf(u.target);

    const RestoreReport report = Restore(u.run, u.backup, u.d.Path(c.restore_into));
    if (c.refused) {
      EXPECT_EQ(report.conflicts,
                std::vector<std::string>{"Die Sicherung gehört zur Installation " + u.target +
                                         ", nicht zu " + u.d.Path(c.restore_into)})
          << c.name;
      EXPECT_EQ(TreeOf(u.target), updated) << c.name;
    } else {
      EXPECT_EQ(report.conflicts, std::vector<std::string>{}) << c.name;
      EXPECT_EQ(TreeOf(u.target), before) << c.name;
    }
    EXPECT_EQ(TreeOf(u.d.Path("other")), other) << c.name;
  }
}

// A run killed before its header reached the journal changed nothing: its backup restores as
// one with nothing to undo, also when the run had not made the journal yet and left the folder
// empty.
TEST(Restore, ABackupKilledBeforeItsFirstRecordHasNothingToUndo) {
  static const struct {
    const char* name;
    const char* journal;  // nullptr: none
  } cases[] = {
      {"empty journal", ""},
      {"header cut short", "{\"backup\":1,\"tar"},
      {"no journal yet: the empty folder", nullptr},
  };
  for (const auto& c : cases) {
    ServerUpdate u;
    const Tree before = TreeOf(u.target);
    u.d.MakeDir("backup");
    if (c.journal != nullptr) u.d.Write("backup/journal.jsonl", c.journal);
    const RestoreReport report = Restore(u.run, u.backup, u.target);
    EXPECT_EQ(report.conflicts, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(report.files_put_back, 0) << c.name;
    EXPECT_EQ(report.removed, 0) << c.name;
    EXPECT_EQ(TreeOf(u.target), before) << c.name;
  }
}

// A name longer than a folder entry can hold cannot be there: a run that failed to make a
// folder of such a name (ENAMETOOLONG) is put back without it, instead of failing on it again
// at every start.
TEST(Restore, PassesOverAFolderNameTooLongToExist) {
  ServerUpdate u;
  const Tree before = TreeOf(u.target);
  const std::string too_long(NAME_MAX + 1, 'x');
  auto recorder = u.StartBackup();
  recorder->BeforeFolder(u.run, u.In("NEU/" + too_long));
  recorder->MakeDurable(u.run);
  ASSERT_TRUE(fs::create_directory(u.In("NEU")));  // made before the long name failed
  recorder->Confirm(u.run);
  recorder->Close(u.run);

  const RestoreReport report = Restore(u.run, u.backup, u.target);
  EXPECT_EQ(report.conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(u.target), before);
}

// Names that begin as a drive does in a copy-table column ("C:", " :") are ordinary names below
// the installation: the update that made them is put back like any other.
TEST(Restore, PutsBackNamesThatBeginLikeADrive) {
  ServerUpdate u;
  const Tree before = TreeOf(u.target);
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(u.run, *recorder,
                      {MakeFolder(u.run, u.In("C:")), Install(u.run, u.In("C:/A.DAT"), "neu"),
                       Install(u.run, u.In(" :aPBIN"), "neu")});
    recorder->Close(u.run);
  }
  ASSERT_TRUE(fs::exists(u.In("C:/A.DAT")));

  EXPECT_EQ(Restore(u.run, u.backup, u.target).conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(u.target), before);
}

// The same for a link in such a folder, and one whose text begins like a drive.
TEST(Restore, PutsBackLinksInAndToNamesThatBeginLikeADrive) {
  ServerUpdate u;
  u.d.Write("inst/C:/REAL.DAT", "echt");
  fs::create_symlink("REAL.DAT", u.In("C:/LINK.DAT"));
  fs::create_symlink("C:/REAL.DAT", u.In("ZU.DAT"));
  const Tree before = TreeOf(u.target);
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(u.run, *recorder,
                      {Delete(u.run, u.In("C:/LINK.DAT")), Delete(u.run, u.In("ZU.DAT"))});
    recorder->Close(u.run);
  }
  ASSERT_FALSE(fs::exists(fs::symlink_status(u.In("ZU.DAT"))));

  EXPECT_EQ(Restore(u.run, u.backup, u.target).conflicts, std::vector<std::string>{});
  EXPECT_EQ(TreeOf(u.target), before);
}

// A twin that is a symbolic link, deleted by the update, comes back as that link.
TEST(Restore, PutsBackALinkAsALink) {
  ServerUpdate u;
  u.d.Write("inst/REAL0.DAT", "echt");
  u.d.MakeDir("inst/DATA");
  fs::create_symlink("../REAL0.DAT", u.In("DATA/F0000.DAT"));
  const Tree before = TreeOf(u.target);
  {
    auto recorder = u.StartBackup();
    RecordAndCarryOut(u.run, *recorder, {Delete(u.run, u.In("DATA/F0000.DAT"))});
    recorder->Close(u.run);
  }
  ASSERT_FALSE(fs::exists(fs::symlink_status(u.In("DATA/F0000.DAT"))));
  EXPECT_EQ(ReadManifest(u.run, u.backup)->entries.at(0).before.kind, PathState::Kind::Link);

  EXPECT_EQ(Restore(u.run, u.backup, u.target).conflicts, std::vector<std::string>{});
  ASSERT_TRUE(fs::is_symlink(u.In("DATA/F0000.DAT")));
  EXPECT_EQ(fs::read_symlink(u.In("DATA/F0000.DAT")), "../REAL0.DAT");
  EXPECT_EQ(TreeOf(u.target), before);
}

}  // namespace
}  // namespace setup::backup
