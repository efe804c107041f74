#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/folder_index.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// Base and relative part meet in exactly one "/", whichever side brings a delimiter: "/inst/" with
// "A.TXT" gives "/inst/A.TXT", and "\CLIENT\WORKSTATION" loses its leading backslash while the
// inner one becomes "/".
TEST(JoinPath, UsesOneNativeDelimiter) {
  static const struct {
    const char* base;
    const char* relative;
    const char* joined;
  } cases[] = {
      {"/inst", "HILFE.TXT", "/inst/HILFE.TXT"},
      {"/inst", "32Bit\\QXBASE.DLL", "/inst/32Bit/QXBASE.DLL"},
      {"/inst", "\\CLIENT\\WORKSTATION", "/inst/CLIENT/WORKSTATION"},
      {"", "Server.ini", "/Server.ini"},  // the root after OK removed its delimiter
      {"/inst/", "A.TXT", "/inst/A.TXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.base, c.relative), c.joined) << c.base << " + " << c.relative;
  }
}

// The folder functions differ when no folder precedes the name: for "A.TXT" FolderOf gives ".",
// the other two an empty string. For "/Server.ini" all three give "/", because the root keeps its
// delimiter.
TEST(PathParts, SplitAtTheLastDelimiter) {
  static const struct {
    const char* path;
    const char* folder_of;
    const char* parent_folder;
    const char* name_of;
    const char* folder_with_delimiter;
  } cases[] = {
      {"/inst/LOG/Historie", "/inst/LOG", "/inst/LOG", "Historie", "/inst/LOG/"},
      {"/Server.ini", "/", "/", "Server.ini", "/"},
      {"A.TXT", ".", "", "A.TXT", ""},
      {"SUB/A.TXT", "SUB", "SUB", "A.TXT", "SUB/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderOf(c.path), c.folder_of) << c.path;
    EXPECT_EQ(ParentFolder(c.path), c.parent_folder) << c.path;
    EXPECT_EQ(NameOf(c.path), c.name_of) << c.path;
    EXPECT_EQ(FolderWithDelimiter(c.path), c.folder_with_delimiter) << c.path;
  }
}

// A ".." may only cancel a component collected before it: "a\..\b" leaves "b", while "a\..\..\b"
// climbs out and gives no value. Components are counted across columns, so "SUB" followed by
// "..\A.TXT" is "A.TXT". An empty path is a success and differs from no value.
TEST(RelativePathInside, JoinsColumnsAsWindowsDoes) {
  using namespace std::string_literals;
  static const struct {
    std::vector<std::string> parts;
    const char* inside;  // nullptr: the path does not stay inside
  } cases[] = {
      {{"HILFE.TXT"}, "HILFE.TXT"},
      {{"FORMS\\MASKE.DAT"}, "FORMS/MASKE.DAT"},
      {{"a\\..\\b"}, "b"},
      {{"a/./../b/.."}, ""},
      {{""}, ""},
      {{"FORMS", "MASKE.DAT"}, "FORMS/MASKE.DAT"},
      // A blank directory column and a delimiter at the start of a column collapse.
      {{"", "NEU.TXT"}, "NEU.TXT"},
      {{"\\FORMS", "MASKE.DAT"}, "FORMS/MASKE.DAT"},
      {{"\\etc\\passwd"}, "etc/passwd"},
      {{"\\\\server\\share"}, "server/share"},
      {{"FORMS\\\\", "\\MASKE.DAT"}, "FORMS/MASKE.DAT"},
      {{"SUB\\..\\A.TXT"}, "A.TXT"},
      {{"SUB", "..\\A.TXT"}, "A.TXT"},
      {{".\\", "A.TXT"}, "A.TXT"},
      {{" FORMS", "A B.TXT"}, " FORMS/A B.TXT"},  // blanks belong to the names
      {{"...", "A.TXT"}, ".../A.TXT"},
      {{"..\\0x"}, nullptr},
      {{".."}, nullptr},
      {{"..\\Server.ini"}, nullptr},
      {{"a\\..\\..\\b"}, nullptr},
      {{"SUB", "..\\..\\A.TXT"}, nullptr},
      {{"..", "A.TXT"}, nullptr},
      // "/" delimits as "\" does, at the start of a column too: it is not the root.
      {{"/etc/passwd"}, "etc/passwd"},
      {{"FORMS", "/etc/passwd"}, "FORMS/etc/passwd"},
      {{"/FORMS/", "/MASKE.DAT"}, "FORMS/MASKE.DAT"},
      {{"//server/share"}, "server/share"},
      {{"/..\\passwd"}, nullptr},
      {{"FORMS", "\\../..//A.TXT"}, nullptr},
      {{"SUB/..\\..", "A.TXT"}, nullptr},
      {{"C:\\AUTOEXEC.BAT"}, nullptr},
      {{"FORMS", "c:x"}, nullptr},
      {{"..\0x"s}, nullptr},  // a NUL would cut the path to ".."
      {{"..\\\0x"s}, nullptr},
      {{"A\0.TXT"s}, nullptr},
      {{"FORMS", "A\tB.TXT"}, nullptr},
      {{"FORMS\x01", "A.TXT"}, nullptr},
      {{"A.TXT\x1F"}, nullptr},
  };
  for (const auto& c : cases) {
    // The brackets in the message show where one column ends and the next begins, as in
    // "[SUB][..\A.TXT]".
    std::string shown;
    for (const std::string& part : c.parts) shown += "[" + part + "]";
    std::optional<std::string> joined;
    // The parts are passed as a braced list, whose length is fixed in the source, so each length
    // in the table needs its own branch. A row with three parts would be tested with its first two
    // only.
    if (c.parts.size() == 1) {
      joined = RelativePathInside({c.parts[0]});
    } else {
      joined = RelativePathInside({c.parts[0], c.parts[1]});
    }
    if (c.inside == nullptr) {
      EXPECT_FALSE(joined.has_value()) << shown << " gave " << joined.value_or("");
    } else {
      // Comparing optionals checks presence and text at once; a missing value fails the
      // expectation instead of being dereferenced.
      EXPECT_EQ(joined, std::optional<std::string>(c.inside)) << shown;
    }
  }
}

TEST(ResolvePath, FindsNamesWithoutRegardToCase) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("PATCH.INI", "x");
  dir.Write("32bit/qxbase.dll", "x");
  dir.Write("ÄNDERUNG.txt", "x");
  static const struct {
    const char* asked;
    const char* found;
  } cases[] = {
      {"Patch.Ini", "PATCH.INI"},
      {"32Bit/QXBASE.DLL", "32bit/qxbase.dll"},
      {"änderung.TXT", "ÄNDERUNG.txt"},
      {"32BIT/New/Sub", "32bit/New/Sub"},  // missing parts stay as spelled
      {"Missing/PATCH.INI", "Missing/PATCH.INI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolvePath(run, dir.Path(c.asked)), dir.Path(c.found)) << c.asked;
  }
  EXPECT_TRUE(FileExists(run, dir.Path("Patch.Ini")));
}

// Names are compared by character, case folded for ASCII and Latin-1 letters; bytes that are no
// character compare exactly, and an overlong form is no letter (nor a delimiter) at all.
TEST(NamesEqualIgnoringCase, FoldsLettersAndNothingElse) {
  // Some strings are split into two literals because a hex escape takes in all hex digits that
  // follow: "\x80" written directly before "A" would be read as the single escape \x80A.
  static const struct {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"HILFE.TXT", "hilfe.txt", true},
      {"ÄRGER", "ärger", true},
      {"Þ", "þ", true},
      {"×", "÷", false},
      {"€uro", "€URO", true},
      {"\xF0\x9F\x98\x80"
       "A",
       "\xF0\x9F\x98\x80"
       "a",
       true},
      {"Inst\xFF", "INST\xFF", true},
      {"Inst\xFF", "Inst\xFE", false},  // both no character, yet different names
      {"\xC1\x81", "a", false},         // an overlong "A"
      {"\xC1\x81", "\xC1\x81", true},
      {"a\xC0\xAF"
       "b",
       "a/b", false},  // an overlong "/"
      {"\xE2\x82", "\xE2\x82", true},
      {"\xE2\x82", "\xE2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Folded forms must be equal exactly where the names are, so that a lookup by folded name and
    // a direct comparison cannot disagree.
    EXPECT_EQ(FoldedName(c.a) == FoldedName(c.b), c.equal) << c.a << " / " << c.b;
    // A delimiter in a folded name would turn one component into two, which is what a lenient
    // decoding of "\xC0\xAF" would do.
    EXPECT_EQ(FoldedName(c.a).find('/'), std::string::npos) << c.a;
  }
}

TEST(ResolvePath, PrefersTheExactName) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Server.ini", "exact");
  dir.Write("SERVER.INI", "other");
  EXPECT_EQ(ResolvePath(run, dir.Path("Server.ini")), dir.Path("Server.ini"));
  EXPECT_EQ(ResolvePath(run, dir.Path("SERVER.INI")), dir.Path("SERVER.INI"));
}

TEST(FileTests, TellFilesFromDirectories) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("file", "x");
  dir.MakeDir("folder");
  ASSERT_EQ(::symlink(dir.Path("file").c_str(), dir.Path("link").c_str()), 0);
  static const struct {
    const char* name;
    bool file;
    bool directory;
    bool file_as_spelled;
  } cases[] = {
      {"file", true, false, true}, {"FILE", true, false, false},     {"folder", false, true, false},
      {"link", true, false, true}, {"missing", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(run, dir.Path(c.name)), c.file) << c.name;
    EXPECT_EQ(DirectoryExists(run, dir.Path(c.name)), c.directory) << c.name;
    EXPECT_EQ(FileExistsAsSpelled(run, dir.Path(c.name)), c.file_as_spelled) << c.name;
  }
}

TEST(CreateDirectories, MakesMissingParentsAndReusesExistingOnesOfAnotherCase) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.MakeDir("log");
  EXPECT_TRUE(CreateDirectories(run, dir.Path("LOG/Sub/Deeper")));
  EXPECT_TRUE(DirectoryExists(run, dir.Path("log/Sub/Deeper")));
  EXPECT_EQ(dir.List(), "log");
  EXPECT_TRUE(CreateDirectories(run, dir.Path("log")));  // already there

  dir.Write("blocker", "x");
  EXPECT_FALSE(CreateDirectories(run, dir.Path("blocker/sub")));
}

TEST(DeleteFile, DeletesFilesOnly) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("MASKE.DAT", "x");
  dir.MakeDir("FORMS");
  EXPECT_TRUE(DeleteFile(run, dir.Path("maske.dat")));
  EXPECT_FALSE(DeleteFile(run, dir.Path("FORMS")));
  EXPECT_FALSE(DeleteFile(run, dir.Path("missing")));
  EXPECT_EQ(dir.List(), "FORMS");
}

TEST(RenameFile, NeverReplaces) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("LOG/UnixHistorie", "unix");
  EXPECT_TRUE(RenameFile(run, dir.Path("LOG/UNIXHISTORIE"), dir.Path("LOG/Historie")));
  EXPECT_EQ(dir.List("LOG"), "Historie");

  dir.Write("LOG/UnixHistorie", "unix again");
  EXPECT_FALSE(RenameFile(run, dir.Path("LOG/UnixHistorie"), dir.Path("LOG/Historie")));
  EXPECT_EQ(dir.Read("LOG/Historie"), "unix");
  EXPECT_EQ(dir.Read("LOG/UnixHistorie"), "unix again");
}

TEST(CopyFileIfAbsent, CopiesOnlyWhenTheTargetIsMissing) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Server.ini", "[Server]\r\nPfad=x\r\n");
  ::chmod(dir.Path("Server.ini").c_str(), 0640);
  dir.MakeDir("CLIENT/WORKSTATION");

  EXPECT_TRUE(
      CopyFileIfAbsent(run, dir.Path("Server.ini"), dir.Path("CLIENT/WORKSTATION/Server.ini")));
  EXPECT_EQ(dir.Read("CLIENT/WORKSTATION/Server.ini"), "[Server]\r\nPfad=x\r\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("CLIENT/WORKSTATION/Server.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  dir.Write("Server.ini", "changed");
  EXPECT_FALSE(
      CopyFileIfAbsent(run, dir.Path("Server.ini"), dir.Path("client/workstation/SERVER.INI")));
  EXPECT_EQ(dir.Read("CLIENT/WORKSTATION/Server.ini"), "[Server]\r\nPfad=x\r\n");

  EXPECT_FALSE(CopyFileIfAbsent(run, dir.Path("Server.ini"), dir.Path("NoDir/Server.ini")));
  EXPECT_FALSE(CopyFileIfAbsent(run, dir.Path("missing"), dir.Path("copy")));
  EXPECT_EQ(dir.List(), "CLIENT Server.ini");
}

TEST(CopyFileIfAbsent, ATargetAppearsOnlyWhole) {
  RunState run(PosixEnvironment());
  // The copy is killed the moment its target's name appears: the file there must be whole.
  TempDir dir;
  const std::string content(32 << 20, 'x');
  dir.Write("Server.ini", content);
  const std::string target = dir.Path("Kopie.ini");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CopyFileIfAbsent(run, dir.Path("Server.ini"), target);
    ::_exit(0);
  }
  struct stat st;
  bool ended = false;
  int status = 0;
  while (::lstat(target.c_str(), &st) != 0 && !ended)
    ended = ::waitpid(child, &status, WNOHANG) == child;
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_EQ(::lstat(target.c_str(), &st), 0) << "the copy made no target";
  EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
}

TEST(FindEntry, GivesSizeAndKind) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("five", "12345");
  dir.MakeDir("folder");
  // A sparse file beyond 4 GiB shows that sizes are not cut to 32 bits.
  const std::int64_t big = 5'000'000'000;
  {
    const int fd = ::open(dir.Path("big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, big), 0);
    ::close(fd);
  }
  ASSERT_TRUE(FindEntry(run, dir.Path("FIVE")));
  EXPECT_EQ(FindEntry(run, dir.Path("FIVE"))->size, 5);
  EXPECT_FALSE(FindEntry(run, dir.Path("FIVE"))->is_directory);
  EXPECT_EQ(FindEntry(run, dir.Path("big"))->size, big);
  EXPECT_TRUE(FindEntry(run, dir.Path("folder"))->is_directory);
  EXPECT_EQ(FindEntry(run, dir.Path("folder"))->size, 0);
  EXPECT_FALSE(FindEntry(run, dir.Path("missing")));
}

TEST(CurrentDirectory, FollowsChangeDirectory) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.MakeDir("Reports");
  const std::string before = CurrentDirectory(run);
  ASSERT_TRUE(ChangeDirectory(run, dir.Path("REPORTS")));
  EXPECT_EQ(CurrentDirectory(run), std::filesystem::canonical(dir.Path("Reports")).string());
  EXPECT_FALSE(ChangeDirectory(run, dir.Path("missing")));
  ASSERT_TRUE(ChangeDirectory(run, before));
}

// Another run may make a folder after this one has read its parent: making it here too is no
// error, and what is made inside it is made.
TEST(CreateDirectories, AFolderThatAnotherProcessMadeMeanwhileIsNoError) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.MakeDir("inst");
  const FolderIndexScope index(run);
  ASSERT_FALSE(DirectoryExists(run, dir.Path("inst/NEU")));  // the index has read "inst"
  ASSERT_EQ(::mkdir(dir.Path("inst/NEU").c_str(), 0755), 0);
  EXPECT_TRUE(CreateDirectories(run, dir.Path("inst/NEU")));
  EXPECT_TRUE(CreateDirectories(run, dir.Path("inst/NEU/TIEFER")));
  EXPECT_TRUE(DirectoryExists(run, dir.Path("inst/NEU/TIEFER")));
  EXPECT_EQ(dir.List("inst/NEU"), "TIEFER");
}

}  // namespace
}  // namespace setup::platform
