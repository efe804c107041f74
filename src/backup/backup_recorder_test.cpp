#include "backup/backup_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "backup/manifest.h"
#include "backup/sha256.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "testing/recorded_changes.h"
#include "testing/temp_dir.h"

namespace setup::backup {
namespace {

using testing::Append;
using testing::Delete;
using testing::Install;
using testing::MakeFolder;
using testing::RecordAndCarryOut;
using testing::TempDir;
using testing::WriteKey;
using Keep = BackupRecorder::Keep;

std::unique_ptr<BackupRecorder> StartOrFail(const std::string& dir, const std::string& target) {
  auto started = BackupRecorder::Start(platform::PosixEnvironment(), dir, target);
  if (auto* refused = std::get_if<std::string>(&started)) {
    ADD_FAILURE() << *refused;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<BackupRecorder>>(started));
}

// Follows symbolic links, as stat does. The struct starts zeroed, so that after a failed call the
// caller compares zeros and not leftover memory.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(BackupRecorder, TakesOnlyAnEmptyOrNewFolderOutsideTheInstallation) {
  static const struct {
    const char* name;
    std::function<std::string(const TempDir&)> prepare;  // returns the backup folder
    const char* refusal;      // the message after the folder's name; nullptr: accepted
    bool needs_root = false;  // gives a folder to another user
  } cases[] = {
      {"new folder", [](const TempDir& d) { return d.Path("new"); }, nullptr},
      {"empty folder",
       [](const TempDir& d) {
         d.MakeDir("empty");
         return d.Path("empty");
       },
       nullptr},
      {"folder with a file",
       [](const TempDir& d) {
         d.Write("full/old", "x");
         return d.Path("full");
       },
       " ist nicht leer; bitte ein neues oder leeres Verzeichnis angeben"},
      {"folder with a hidden entry",
       [](const TempDir& d) {
         d.MakeDir("hidden/.keep");
         return d.Path("hidden");
       },
       " ist nicht leer; bitte ein neues oder leeres Verzeichnis angeben"},
      {"a file",
       [](const TempDir& d) {
         d.Write("plain", "x");
         return d.Path("plain");
       },
       " ist nicht leer; bitte ein neues oder leeres Verzeichnis angeben"},
      {"inside the installation", [](const TempDir& d) { return d.Path("inst/backup"); },
       " liegt in der Installation "},
      {"inside the installation, named from within it",
       [](const TempDir& d) {
         platform::RunState run(platform::PosixEnvironment());
         platform::ChangeDirectory(run, d.Path("inst"));
         return std::string("backup");
       },
       " liegt in der Installation "},
      {"inside the installation through a symbolic link",
       [](const TempDir& d) {
         std::filesystem::create_directory_symlink(d.Path("inst"), d.Path("link"));
         return d.Path("link/backup");
       },
       " liegt in der Installation "},
      {"missing parent", [](const TempDir& d) { return d.Path("no/such/folder"); },
       " kann nicht angelegt werden: No such file or directory"},
      // Whoever else may write the folder could plant links at the backup's names.
      {"empty folder of another user in a folder like /tmp",
       [](const TempDir& d) {
         d.MakeDir("tmp/theirs");
         ::chmod(d.Path("tmp").c_str(), 01777);
         EXPECT_EQ(::chown(d.Path("tmp/theirs").c_str(), 65534, 65534), 0);
         return d.Path("tmp/theirs");
       },
       " gehört einem anderen Benutzer; bitte ein eigenes Verzeichnis angeben", true},
      {"empty folder anybody may write",
       [](const TempDir& d) {
         d.MakeDir("open");
         ::chmod(d.Path("open").c_str(), 01777);
         return d.Path("open");
       },
       " ist auch für andere Benutzer beschreibbar"},
      {"empty folder its group may write",
       [](const TempDir& d) {
         d.MakeDir("group");
         ::chmod(d.Path("group").c_str(), 0770);
         return d.Path("group");
       },
       " ist auch für andere Benutzer beschreibbar"},
      {"own empty folder, only the owner may write",
       [](const TempDir& d) {
         d.MakeDir("closed");
         ::chmod(d.Path("closed").c_str(), 0755);
         return d.Path("closed");
       },
       nullptr},
  };
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      skipped.push_back(c.name);
      continue;
    }
    TempDir d;
    platform::RunState run(platform::PosixEnvironment());
    d.MakeDir("inst");
    const std::string cwd = platform::CurrentDirectory(run);
    const std::string dir = c.prepare(d);
    auto started = BackupRecorder::Start(run.env, dir, d.Path("inst"));
    platform::ChangeDirectory(run, cwd);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(std::holds_alternative<std::unique_ptr<BackupRecorder>>(started)) << c.name;
      EXPECT_EQ(d.List(dir.substr(d.path().size() + 1)), "files journal.jsonl") << c.name;
      EXPECT_FALSE(std::filesystem::exists(d.Path("inst/backup"))) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(started)) << c.name;
      const std::string& message = std::get<std::string>(started);
      EXPECT_EQ(message.substr(0, message.find(c.refusal)), "Das Sicherungsverzeichnis " + dir)
          << c.name << ": " << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << c.name << ": " << message;
      EXPECT_FALSE(std::filesystem::exists(dir + "/journal.jsonl")) << c.name;
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "needs root to give a folder to another user: " << skipped.front();
  }
}

// Links planted at the names the backup writes next (by someone who may write the backup
// folder, which Start refuses, or who swapped it), symbolic or hard, are neither followed nor
// written through: the file outside stays as it was, whether the write then fails or goes on
// beside the link.
TEST(BackupRecorder, WritesNoFileOfTheBackupThroughALinkPlantedAtItsName) {
  for (const char* name : {"files/000001", "manifest.json"}) {
    for (const Keep keep : {Keep::Link, Keep::Copy}) {
      for (const bool hard : {false, true}) {
        TempDir d;
        platform::RunState run(platform::PosixEnvironment());
        d.Write("inst/PROG.DLL", "alt");
        d.Write("out/victim", "Opfer");
        auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
        ASSERT_TRUE(recorder);
        const std::string planted = d.Path("backup/") + name;
        if (hard) {
          std::filesystem::create_hard_link(d.Path("out/victim"), planted);
        } else {
          std::filesystem::create_symlink(d.Path("out/victim"), planted);
        }
        try {
          recorder->BeforeFile(run, "install", d.Path("inst/PROG.DLL"), keep);
          recorder->MakeDurable(run);
          d.Write("inst/PROG.DLL", "neu");
          recorder->Close(run);
        } catch (const platform::IoError&) {
          // Refusing to write is right as well.
        }
        EXPECT_EQ(d.Read("out/victim"), "Opfer") << name << (hard ? ", hard link" : "");
        EXPECT_EQ(StatOf(d.Path("out/victim")).st_mode & 07777, 0644u) << name;
      }
    }
  }
}

TEST(BackupRecorder, KeepsAReplacedFileAsAHardLinkAndAChangedOneAsACopy) {
  TempDir d;
  platform::RunState run(platform::PosixEnvironment());
  d.Write("inst/PROG.DLL", "alt");
  d.Write("inst/LOG/Historie", "Zeile\r\n");
  ::chmod(d.Path("inst/PROG.DLL").c_str(), 0640);
  const struct stat prog = StatOf(d.Path("inst/PROG.DLL"));
  const struct stat history = StatOf(d.Path("inst/LOG/Historie"));
  auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
  ASSERT_TRUE(recorder);

  RecordAndCarryOut(run, *recorder,
                    {Install(run, d.Path("inst/PROG.DLL"), "neu"),
                     Append(run, d.Path("inst/LOG/Historie"), "Anpassung")});

  // The old program is the very same file, kept by a second name: nothing was copied.
  const struct stat kept_prog = StatOf(d.Path("backup/files/000001"));
  EXPECT_EQ(kept_prog.st_ino, prog.st_ino);
  EXPECT_EQ(kept_prog.st_dev, prog.st_dev);
  EXPECT_EQ(d.Read("backup/files/000001"), "alt");
  EXPECT_EQ(kept_prog.st_mode & 07777, 0640u);
  // The history is written in place, so only a copy keeps its old content.
  EXPECT_NE(StatOf(d.Path("backup/files/000002")).st_ino, history.st_ino);
  EXPECT_EQ(d.Read("backup/files/000002"), "Zeile\r\n");
  EXPECT_EQ(d.Read("inst/LOG/Historie"), "Zeile\r\nAnpassung\r\n");
}

TEST(BackupRecorder, KeepsTheStateBeforeTheFirstChangeOfAPathOnly) {
  TempDir d;
  platform::RunState run(platform::PosixEnvironment());
  d.Write("inst/Server.ini", "[Installation]\r\nClientlevel=04\r\n");
  auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
  ASSERT_TRUE(recorder);
  const std::string ini = d.Path("inst/Server.ini");
  RecordAndCarryOut(run, *recorder,
                    {WriteKey(run, ini, "Installation", "Installations-Datum", "1.2.2026"),
                     WriteKey(run, ini, "Installation", "Clientlevel", "05")});
  recorder->Close(run);

  EXPECT_EQ(d.List("backup/files"), "000001");
  const auto manifest = ReadManifest(run, d.Path("backup"));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->entries.size(), 1u);
  const ManifestEntry& entry = manifest->entries[0];
  EXPECT_EQ(entry.path, "Server.ini");
  EXPECT_EQ(entry.changes, (std::vector<std::string>{"write-key", "write-key"}));
  EXPECT_EQ(entry.before.sha256, Sha256Hex("[Installation]\r\nClientlevel=04\r\n"));
  ASSERT_TRUE(entry.after);
  EXPECT_EQ(entry.after->sha256, Sha256Hex(d.Read("inst/Server.ini")));
  EXPECT_EQ(d.Read("inst/Server.ini"),
            "[Installation]\r\nClientlevel=05\r\nInstallations-Datum=1.2.2026\r\n");
}

TEST(BackupRecorder, ManifestHoldsDigestsAndPermissionBitsBeforeAndAfter) {
  TempDir d;
  platform::RunState run(platform::PosixEnvironment());
  d.Write("inst/PROG.DLL", "alt");
  d.Write("inst/HELP.TXT", "Hilfe");
  ::chmod(d.Path("inst/PROG.DLL").c_str(), 0640);
  auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
  ASSERT_TRUE(recorder);
  RecordAndCarryOut(
      run, *recorder,
      {Install(run, d.Path("inst/PROG.DLL"), "neu"), MakeFolder(run, d.Path("inst/NEU/TIEF")),
       Install(run, d.Path("inst/NEU/TIEF/A.DAT"), "a"), Delete(run, d.Path("inst/HELP.TXT"))});
  recorder->Close(run);

  const auto manifest = ReadManifest(run, d.Path("backup"));
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->complete);
  EXPECT_EQ(manifest->target, d.Path("inst"));
  using K = PathState::Kind;
  static const struct {
    const char* path;
    bool folder;
    K before;
    const char* before_bytes;
    mode_t before_mode;
    K after;
    const char* after_bytes;
  } expected[] = {
      {"PROG.DLL", false, K::File, "alt", 0640, K::File, "neu"},
      {"NEU", true, K::Absent, nullptr, 0, K::Folder, nullptr},
      {"NEU/TIEF", true, K::Absent, nullptr, 0, K::Folder, nullptr},
      {"NEU/TIEF/A.DAT", false, K::Absent, nullptr, 0, K::File, "a"},
      {"HELP.TXT", false, K::File, "Hilfe", 0, K::Absent, nullptr},
  };
  ASSERT_EQ(manifest->entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const ManifestEntry& entry = manifest->entries[i];
    EXPECT_EQ(entry.path, e.path);
    EXPECT_EQ(entry.folder, e.folder) << e.path;
    EXPECT_EQ(entry.before.kind, e.before) << e.path;
    if (e.before_bytes) {
      EXPECT_EQ(entry.before.sha256, Sha256Hex(e.before_bytes)) << e.path;
    }
    if (e.before_mode) {
      EXPECT_EQ(entry.before.mode, e.before_mode) << e.path;
    }
    ASSERT_TRUE(entry.after) << e.path;
    EXPECT_EQ(entry.after->kind, e.after) << e.path;
    if (e.after_bytes) {
      EXPECT_EQ(entry.after->sha256, Sha256Hex(e.after_bytes)) << e.path;
    }
  }
  // What the update wrote over the replaced file keeps that file's permission bits.
  EXPECT_EQ(manifest->entries[0].after->mode, 0640u);
}

TEST(BackupRecorder, JournalDescribesEveryAnnouncedChangeWithoutClosing) {
  TempDir d;
  platform::RunState run(platform::PosixEnvironment());
  d.Write("inst/PROG.DLL", "alt");
  {
    auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
    ASSERT_TRUE(recorder);
    RecordAndCarryOut(run, *recorder, {Install(run, d.Path("inst/PROG.DLL"), "neu")});
    // Announced, but the run ends before the change and without closing the backup.
    recorder->BeforeFile(run, "install", d.Path("inst/NEU/B.DAT"), Keep::Link);
  }
  const auto records = ReadJournal(run, d.Path("backup/journal.jsonl"));
  std::vector<std::string> lines;
  for (const JournalRecord& r : records) {
    lines.push_back(std::to_string(static_cast<int>(r.type)) + " " + r.change + " " + r.path);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"0  ", "1 install PROG.DLL", "2  PROG.DLL",
                                             "1 folder NEU", "1 install NEU/B.DAT"}));
  EXPECT_FALSE(std::filesystem::exists(d.Path("backup/manifest.json")));
}

// A backup never grows beyond what a restore reads: the change that would take it past the
// limit is refused before it is made, and the backup so far restores.
TEST(BackupRecorder, RefusesTheChangeThatWouldMakeTheBackupTooLargeToRestore) {
  static const struct {
    const char* what;
    std::size_t limit;
    bool new_paths;  // each change a new folder; else the same file again and again
    const char* says;
  } cases[] = {
      {"paths", platform::kMaxBackupPaths, true, " Pfade aufnehmen"},
      {"changes", platform::kMaxBackupChanges, false, " Änderungen aufnehmen"},
  };
  for (const auto& c : cases) {
    TempDir d;
    platform::RunState run(platform::PosixEnvironment());
    d.MakeDir("inst");
    auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
    ASSERT_TRUE(recorder);
    const auto change = [&](std::size_t i) {
      if (c.new_paths) {
        recorder->BeforeFolder(run, d.Path("inst/D" + std::to_string(i)));
      } else {
        recorder->BeforeFile(run, "install", d.Path("inst/F.DAT"), Keep::Link);
      }
    };
    for (std::size_t i = 0; i < c.limit; ++i) change(i);
    try {
      change(c.limit);
      ADD_FAILURE() << c.what << ": a change past the limit was recorded";
    } catch (const platform::IoError& error) {
      EXPECT_EQ(error.code(), EFBIG) << c.what;
      EXPECT_NE(std::string(error.what()).find(std::to_string(c.limit) + c.says), std::string::npos)
          << c.what << ": " << error.what();
    }
    recorder->MakeDurable(run);
    recorder.reset();
    EXPECT_NO_THROW(ManifestFromJournal(run, d.Path("backup/journal.jsonl"))) << c.what;
  }
}

TEST(BackupRecorder, RefusesAChangeOutsideTheInstallation) {
  TempDir d;
  platform::RunState run(platform::PosixEnvironment());
  d.MakeDir("inst");
  d.Write("elsewhere/X", "x");
  auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
  ASSERT_TRUE(recorder);
  const std::string journal = d.Read("backup/journal.jsonl");
  EXPECT_THROW(recorder->BeforeFile(run, "install", d.Path("elsewhere/X"), Keep::Link),
               platform::IoError);
  EXPECT_THROW(recorder->BeforeFile(run, "install", d.Path("inst/../elsewhere/X"), Keep::Link),
               platform::IoError);
  EXPECT_EQ(d.Read("backup/journal.jsonl"), journal);
  EXPECT_EQ(d.List("backup/files"), "");
}

TEST(BackupRecorder, CopiesAReplacedFileWhenTheBackupIsOnAnotherFileSystem) {
  TempDir d;
  platform::RunState run(platform::PosixEnvironment());
  d.Write("inst/PROG.DLL", "alt");
  ::chmod(d.Path("inst/PROG.DLL").c_str(), 0640);
  const std::string other = "/dev/shm";
  if (::access(other.c_str(), W_OK) != 0 || StatOf(other).st_dev == StatOf(d.path()).st_dev) {
    GTEST_SKIP() << "needs a writable " << other << " on another file system than " << d.path();
  }
  const std::string backup = other + "/setup-backup-test-" + std::to_string(::getpid());
  auto recorder = StartOrFail(backup, d.Path("inst"));
  ASSERT_TRUE(recorder);
  RecordAndCarryOut(run, *recorder, {Install(run, d.Path("inst/PROG.DLL"), "neu")});
  recorder->Close(run);
  const struct stat kept = StatOf(backup + "/files/000001");
  EXPECT_EQ(kept.st_mode & 07777, 0640u);
  const auto manifest = ReadManifest(run, backup);
  std::filesystem::remove_all(backup);
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(manifest->entries[0].before.stored_by_link);
  EXPECT_EQ(manifest->entries[0].before.sha256, Sha256Hex("alt"));
}

// The backup of an update that replaces files that all existed takes no room for their old
// versions: the installation's old files become the backup's files. Only the journal, the
// manifest and the folder entries are new.
TEST(BackupRecorder, ReplacedFilesCostNoNewDiskSpace) {
  TempDir d;
  platform::RunState run(platform::PosixEnvironment());
  constexpr int kFiles = 8;
  const std::string content(2 << 20, 'x');  // 16 MiB in all
  std::set<std::pair<dev_t, ino_t>> installed;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "inst/F" + std::to_string(i) + ".DLL";
    d.Write(path, content);
    const struct stat st = StatOf(d.Path(path));
    installed.insert({st.st_dev, st.st_ino});
  }
  auto recorder = StartOrFail(d.Path("backup"), d.Path("inst"));
  ASSERT_TRUE(recorder);
  for (int i = 0; i < kFiles; ++i) {
    RecordAndCarryOut(run, *recorder,
                      {Install(run, d.Path("inst/F" + std::to_string(i) + ".DLL"), "neu")});
  }
  recorder->Close(run);

  std::uintmax_t new_bytes = 0;
  std::uintmax_t kept_bytes = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(d.Path("backup"))) {
    const struct stat st = StatOf(item.path().string());
    const std::uintmax_t bytes = static_cast<std::uintmax_t>(st.st_blocks) * 512;
    (installed.count({st.st_dev, st.st_ino}) ? kept_bytes : new_bytes) += bytes;
  }
  EXPECT_GE(kept_bytes, std::uintmax_t{kFiles} * content.size());
  EXPECT_LT(new_bytes, std::uintmax_t{1} << 20) << "bytes the backup allocated";
}

}  // namespace
}  // namespace setup::backup
