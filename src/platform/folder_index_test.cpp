#include "platform/folder_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// Opens the file directly, so the index is not told of it. A failed assertion returns from this
// helper only, not from the test that called it.
void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

TEST(FolderIndex, ALookupDoesNotReadTheFolderAgain) {
  RunState run(PosixEnvironment());
  // Ten thousand names as a medium made on Windows holds them, asked for in another case.
  TempDir dir;
  constexpr int kNames = 10000;
  auto disk_name = [](int i) { return "datei" + std::to_string(i) + ".dat"; };
  auto table_name = [](int i) { return "DATEI" + std::to_string(i) + ".DAT"; };
  for (int i = 0; i < kNames; ++i) Touch(dir.Path(disk_name(i)));

  const FolderIndexScope scope(run);
  const std::uint64_t before = FolderListingsRead(run);
  ASSERT_EQ(ResolvePath(run, dir.Path(table_name(0))), dir.Path(disk_name(0)));
  // The first lookup reads the folders on its way (the scratch folder and those above it).
  const std::uint64_t first = FolderListingsRead(run) - before;
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(ResolvePath(run, dir.Path(table_name(i))), dir.Path(disk_name(i)));
    ASSERT_TRUE(FileExists(run, dir.Path(table_name(i))));
    ASSERT_EQ(FolderListingsRead(run) - before, first) << "after " << table_name(i);
  }
  EXPECT_FALSE(FileExists(run, dir.Path("DATEI10000.DAT")));
  EXPECT_EQ(FolderListingsRead(run) - before, first);
}

TEST(FolderIndex, ResolvesAsTheFileSystemDoes) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("PATCH.INI", "x");
  dir.Write("32bit/qxbase.dll", "x");
  dir.Write("ÄNDERUNG.txt", "x");
  dir.Write("Server.ini", "exact");
  dir.Write("SERVER.INI", "other");
  dir.Write("b.txt", "one of several");
  dir.Write("B.txt", "first in byte order");
  dir.Write("b.TXT", "another");
  dir.MakeDir("real/sub");
  dir.Write("real/sub/Ziel.dat", "x");
  ASSERT_EQ(::symlink(dir.Path("real").c_str(), dir.Path("link").c_str()), 0);
  static const struct {
    const char* asked;
    const char* found;
  } cases[] = {
      {"Patch.Ini", "PATCH.INI"},
      {"32Bit/QXBASE.DLL", "32bit/qxbase.dll"},
      {"änderung.TXT", "ÄNDERUNG.txt"},
      {"32BIT/New/Sub", "32bit/New/Sub"},  // missing parts stay as spelled
      {"Missing/PATCH.INI", "Missing/PATCH.INI"},
      {"Server.ini", "Server.ini"},  // the exact name before one of another case
      {"SERVER.INI", "SERVER.INI"},
      {"server.INI", "SERVER.INI"},
      {"B.TXT", "B.txt"},
      {"LINK/SUB/ZIEL.DAT", "link/sub/Ziel.dat"},
      {"real/../PATCH.INI", "real/../PATCH.INI"},
      {"REAL/SUB/../sub/ziel.dat", "real/sub/../sub/Ziel.dat"},
  };
  for (const bool indexed : {false, true}) {
    std::optional<FolderIndexScope> scope;
    if (indexed) scope.emplace(run);
    for (const auto& c : cases) {
      EXPECT_EQ(ResolvePath(run, dir.Path(c.asked)), dir.Path(c.found))
          << c.asked << (indexed ? " (indexed)" : "");
    }
  }
}

TEST(FolderIndex, SeesTheChangesOfTheInstallerItself) {
  RunState run(PosixEnvironment());
  const struct {
    const char* change;
    std::function<bool(const TempDir&)> make;
    const char* asked;
    bool file;
    bool folder;
  } cases[] = {
      {"a folder made",
       [&run](const TempDir& d) { return CreateDirectories(run, d.Path("NEU/TIEF")); }, "neu/tief",
       false, true},
      {"a file deleted", [&run](const TempDir& d) { return DeleteFile(run, d.Path("ALT.TXT")); },
       "alt.txt", false, false},
      {"the name a file was renamed from",
       [&run](const TempDir& d) {
         return RenameFile(run, d.Path("ALT.TXT"), d.Path("LOG/Historie"));
       },
       "ALT.TXT", false, false},
      {"the name a file was renamed to",
       [&run](const TempDir& d) {
         return RenameFile(run, d.Path("ALT.TXT"), d.Path("LOG/Historie"));
       },
       "log/HISTORIE", true, false},
      {"a file copied",
       [&run](const TempDir& d) {
         return CopyFileIfAbsent(run, d.Path("ALT.TXT"), d.Path("KOPIE.TXT"));
       },
       "kopie.txt", true, false},
      {"a file replaced",
       [&run](const TempDir& d) {
         ReplaceFileAtomically(run, d.Path("Server.ini"), "new", 0644);
         return true;
       },
       "SERVER.INI", true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("alt.txt", "old");
    dir.MakeDir("log");
    const FolderIndexScope scope(run);
    // Every folder is read before the change, and each change turns its name around.
    EXPECT_EQ(FindEntry(run, dir.Path(c.asked)).has_value(), !(c.file || c.folder)) << c.change;
    EXPECT_FALSE(FileExists(run, dir.Path("LOG/X")));
    EXPECT_TRUE(FileExists(run, dir.Path("ALT.TXT")));

    EXPECT_TRUE(c.make(dir)) << c.change;
    EXPECT_EQ(FileExists(run, dir.Path(c.asked)), c.file) << c.change;
    EXPECT_EQ(DirectoryExists(run, dir.Path(c.asked)), c.folder) << c.change;
    EXPECT_EQ(FindEntry(run, dir.Path(c.asked)).has_value(), c.file || c.folder) << c.change;
  }
}

TEST(FolderIndex, ChangesOfOthersAreSeenOnceTheFoldersAreForgotten) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("alt.txt", "old");
  const FolderIndexScope scope(run);
  EXPECT_TRUE(FileExists(run, dir.Path("ALT.TXT")));
  // Someone else changes the folder while it is indexed.
  ASSERT_EQ(::rename(dir.Path("alt.txt").c_str(), dir.Path("anders.txt").c_str()), 0);
  EXPECT_FALSE(FileExists(run, dir.Path("ANDERS.TXT")));

  ForgetIndexedFolders(run);
  EXPECT_FALSE(FileExists(run, dir.Path("ALT.TXT")));
  EXPECT_TRUE(FileExists(run, dir.Path("ANDERS.TXT")));
}

TEST(FolderIndex, EndsWithItsScope) {
  RunState run(PosixEnvironment());
  TempDir dir;
  {
    const FolderIndexScope scope(run);
    EXPECT_FALSE(FileExists(run, dir.Path("NEU.TXT")));
    {
      const FolderIndexScope inner(run);  // shares the outer index and leaves it in place
    }
    dir.Write("neu.txt", "written by someone else");
    EXPECT_FALSE(FileExists(run, dir.Path("NEU.TXT")));
  }
  EXPECT_TRUE(FileExists(run, dir.Path("NEU.TXT")));
  const FolderIndexScope next_run(run);
  EXPECT_TRUE(FileExists(run, dir.Path("NEU.TXT")));
}

TEST(FolderIndex, AFolderReachedTwoWaysIsOneFolder) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.MakeDir("real");
  ASSERT_EQ(::symlink(dir.Path("real").c_str(), dir.Path("link").c_str()), 0);
  const FolderIndexScope scope(run);
  EXPECT_FALSE(FileExists(run, dir.Path("link/A.TXT")));
  EXPECT_FALSE(FileExists(run, dir.Path("real/A.TXT")));
  ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("real/A.TXT")), "a", 0644);
  EXPECT_TRUE(FileExists(run, dir.Path("LINK/a.txt")));
}

TEST(FolderIndex, RelativePathsFollowTheCurrentDirectory) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("eins/NUR-EINS.TXT", "1");
  dir.Write("zwei/NUR-ZWEI.TXT", "2");
  const std::string before = CurrentDirectory(run);
  {
    const FolderIndexScope scope(run);
    ASSERT_TRUE(ChangeDirectory(run, dir.Path("eins")));
    EXPECT_TRUE(FileExists(run, "nur-eins.txt"));
    ASSERT_TRUE(ChangeDirectory(run, dir.Path("zwei")));
    EXPECT_FALSE(FileExists(run, "nur-eins.txt"));
    EXPECT_TRUE(FileExists(run, "nur-zwei.txt"));
  }
  ASSERT_TRUE(ChangeDirectory(run, before));
}

}  // namespace
}  // namespace setup::platform
