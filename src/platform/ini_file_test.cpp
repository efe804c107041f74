#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/env.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/run_state.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::SmallFilesystem;
using setup::testing::TempDir;

TEST(IniFile, ReadsWithProfileSemantics) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("PATCH.INI",
            "; Beschreibung des Updates\r\n"
            "[Info]\r\n"
            "  Titel  =  update  \r\n"
            "Empty=\r\n"
            "Blanks=   \r\n"
            "Quoted=\"  innen  \"\r\n"
            "Single='x'\r\n"
            "EmptyQuoted=\"\"\r\n"
            "Unpaired=\"x'\r\n"
            "OEM=Gr\xF6\xDF"
            "e\r\n"
            "Twice=first\r\n"
            "Twice=second\r\n"
            "; Key=comment\r\n"
            "[Other]\r\n"
            "Only=other\r\n"
            "[INFO]\r\n"
            "Late=ignored, the first section counts\r\n");
  const IniFile ini(run, dir.Path("Patch.Ini"));
  static const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Info", "Titel", "update"}, {"info", "TITEL", "update"},     {"Info", "Empty", ""},
      {"Info", "Blanks", ""},      {"Info", "Quoted", "  innen  "}, {"Info", "Single", "x"},
      {"Info", "EmptyQuoted", ""}, {"Info", "Unpaired", "\"x'"},    {"Info", "OEM", "Größe"},
      {"Info", "Twice", "first"},  {"Info", "Only", "DEFAULT"},     {"Info", "; Key", "DEFAULT"},
      {"Info", "Late", "DEFAULT"}, {"Info", "Missing", "DEFAULT"},  {"Missing", "Titel", "DEFAULT"},
      {"Other", "Only", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEFAULT"), c.value)
        << "[" << c.section << "] " << c.key;
  }
}

TEST(IniFile, MissingOrUnreadableFileReadsAsDefault) {
  RunState run(PosixEnvironment());
  TempDir dir;
  EXPECT_EQ(IniFile(run, dir.Path("Patch.Ini")).ReadString("Info", "OEM", "Quenda"), "Quenda");
  dir.MakeDir("Server.ini");
  EXPECT_EQ(IniFile(run, dir.Path("Server.ini")).ReadString("Server", "Pfad", "ERROR"), "ERROR");
}

TEST(IniFile, AFileBeyondItsLimitIsNeitherReadNorWritten) {
  RunState run(PosixEnvironment());
  TempDir dir;
  const std::string head = "[Info]\r\nText=wert\r\n";
  dir.Write("Patch.Ini", head + std::string(kMaxIniFileBytes - head.size(), ';'));
  IniFile ini(run, dir.Path("Patch.Ini"));
  EXPECT_EQ(ini.ReadString("Info", "Text", "?"), "wert") << "a file of the limit is read";
  dir.Write("Patch.Ini", head + std::string(kMaxIniFileBytes - head.size() + 1, ';'));
  EXPECT_THROW(ini.ReadString("Info", "Text", "?"), InputTooLarge);
  EXPECT_THROW(ReadIniLines(run, dir.Path("Patch.Ini")), InputTooLarge);
  EXPECT_THROW(ini.WriteString("Info", "Text", "neu"), InputTooLarge);
  EXPECT_EQ(dir.Read("Patch.Ini").size(), kMaxIniFileBytes + 1) << "left as it was";
}

TEST(IniFile, ValuesAreReadUpTo2047Characters) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("a.ini", "[S]\r\nK=" + std::string(3000, 'v') + "\r\n");
  EXPECT_EQ(IniFile(run, dir.Path("a.ini")).ReadString("S", "K", ""), std::string(2047, 'v'));
}

TEST(IniFile, ReadsIntegers) {
  RunState run(PosixEnvironment());
  using namespace std::string_literals;
  static const struct {
    std::optional<std::string> stored;  // nothing: key absent
    std::int32_t value;
  } cases[] = {
      {std::nullopt, 7},
      {"09", 9},
      {"10", 10},
      {" 42 ", 42},
      {"-5", -5},
      {"+3", 3},
      {"0x1F", 31},
      {"0X10", 16},
      {"0xFFFFFFFF", -1},
      {"0x000000009", 9},  // leading zeros are not significant digits
      {"0x00000000FFFFFFFF", -1},
      {"0x0", 0},
      {"abc", 7},
      {"", 7},
      {"12abc", 7},
      {"0x", 7},
      {"0xG", 7},
      {"0x0xF", 7},
      {"0x-1", 7},
      {"0x 1", 7},
      {"- 5", 7},
      {"-", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 7},
      {"-2147483649", 7},
      {"99999999999999999999", 7},
      {"0x123456789", 7},
      {"1\0"s + "2", 7},  // an embedded NUL
      {"12\0"s, 7},
      {"0x1\0"s + "F", 7},
  };
  TempDir dir;
  for (const auto& c : cases) {
    dir.Write("Server.ini", c.stored ? "[Installation]\r\nClientlevel=" + *c.stored
                                     : std::string("[Installation]\r\n"));
    EXPECT_EQ(IniFile(run, dir.Path("Server.ini")).ReadInteger("Installation", "Clientlevel", 7),
              c.value)
        << (c.stored ? *c.stored : "(absent)");
  }
}

TEST(IniFile, WriteChangesOnlyTheValueAndKeepsEveryOtherByte) {
  RunState run(PosixEnvironment());
  const std::string before =
      "; Einstellungen\r\n"
      "[Server]\r\n"
      "Pfad=F:\\PALIX\r\n"
      "\r\n"
      "[Installation]\r\n"
      "PALIX-VERSION=32-Bit\r\n"
      "Clientlevel = 05\r\n"
      "CD-VERSION=5.10.02\r\n"
      "\r\n"
      "[Ende]\r\n"
      "X=1";
  TempDir dir;
  dir.Write("Server.ini", before);
  IniFile ini(run, dir.Path("Server.ini"));

  ini.WriteString("installation", "CLIENTLEVEL", "06");
  std::string expected = before;
  expected.replace(expected.find("05"), 2, "06");
  EXPECT_EQ(dir.Read("Server.ini"), expected);

  ini.WriteString("Installation", "Installations-Datum", "15.12.2026");
  expected.insert(expected.find("\r\n\r\n[Ende]") + 2, "Installations-Datum=15.12.2026\r\n");
  EXPECT_EQ(dir.Read("Server.ini"), expected);

  ini.WriteString("Neu", "Wert", "Größe");
  expected +=
      "\r\n[Neu]\r\nWert=Gr\xF6\xDF"
      "e\r\n";
  EXPECT_EQ(dir.Read("Server.ini"), expected);
  EXPECT_EQ(ini.ReadString("NEU", "wert", ""), "Größe");
  EXPECT_EQ(dir.List(), "Server.ini");  // no temporary file left
}

// Where a set key lands, whatever ends the lines: a replaced value stays where it was, a new key
// follows its section's last non-blank line, and a new section goes at the end of the file.
TEST(WithIniValue, PlacesTheKeyByLinesOfAnyEnd) {
  static const struct {
    const char* before;
    const char* section;
    const char* key;
    const char* after;
  } cases[] = {
      {"", "S", "K", "[S]\r\nK=v\r\n"},
      {"x", "S", "K", "x\r\n[S]\r\nK=v\r\n"},
      {"[S]", "s", "K", "[S]\r\nK=v\r\n"},
      {"[S]\nA=1\n\n[T]\n", "S", "B", "[S]\nA=1\nB=v\r\n\n[T]\n"},
      {"[S]\rA=1\r[T]\rA=2", "T", "a", "[S]\rA=1\r[T]\rA=v"},
      {"[S]\rA=1\r[T]\rA=2", "S", "A", "[S]\rA=v\r[T]\rA=2"},
      {"[S]\r\nA=  1  \r\n", "S", "A", "[S]\r\nA=  v\r\n"},
      {"[S]\nA=1\n[S]\nB=2\n", "S", "B", "[S]\nA=1\nB=v\r\n[S]\nB=2\n"},
      {"[S]\n\r\n  \n", "S", "A", "[S]\nA=v\r\n\r\n  \n"},
      {"[T]\nA=1", "S", "A", "[T]\nA=1\r\n[S]\r\nA=v\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithIniValue(c.before, c.section, c.key, "v"), c.after) << c.before;
    EXPECT_EQ(IniValue(WithIniValue(c.before, c.section, c.key, "v"), c.section, c.key), "v");
  }
}

TEST(IniFile, AnUmlautReadAndWrittenBackKeepsItsByte) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Server.ini", "[Info]\r\nOEM=M\xFCller\r\n");
  IniFile ini(run, dir.Path("Server.ini"));
  const std::string oem = ini.ReadString("Info", "OEM", "");
  EXPECT_EQ(oem, "Müller");
  ini.WriteString("Info", "OEM", oem);
  EXPECT_EQ(dir.Read("Server.ini"), "[Info]\r\nOEM=M\xFCller\r\n");
}

TEST(IniFile, WriteCreatesAMissingFileAndKeepsPermissions) {
  RunState run(PosixEnvironment());
  TempDir dir;
  IniFile created(run, dir.Path("new.ini"));
  created.WriteString("Installation", "Clientlevel", "01");
  EXPECT_EQ(dir.Read("new.ini"), "[Installation]\r\nClientlevel=01\r\n");

  dir.Write("Server.ini", "[Installation]\r\n");
  ::chmod(dir.Path("Server.ini").c_str(), 0640);
  IniFile(run, dir.Path("SERVER.INI")).WriteString("Installation", "Clientlevel", "02");
  EXPECT_EQ(dir.Read("Server.ini"), "[Installation]\r\nClientlevel=02\r\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("Server.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFile, WriteKeepsTheFilesOwner) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Server.ini", "[Installation]\r\n");
  if (::chown(dir.Path("Server.ini").c_str(), 1234, 5678) != 0) {
    GTEST_SKIP() << "giving a file to another owner needs root: " << std::strerror(errno);
  }
  IniFile(run, dir.Path("Server.ini")).WriteString("Installation", "Clientlevel", "01");
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("Server.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

TEST(IniFile, ReadOnlyFileIsNotWritten) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Server.ini", "[Installation]\r\nClientlevel=05\r\n");
  ::chmod(dir.Path("Server.ini").c_str(), 0444);
  EXPECT_THROW(
      IniFile(run, dir.Path("Server.ini")).WriteString("Installation", "Clientlevel", "06"),
      IoError);
  EXPECT_EQ(dir.Read("Server.ini"), "[Installation]\r\nClientlevel=05\r\n");
  EXPECT_EQ(dir.List(), "Server.ini");
}

TEST(ReadIniLines, ClassifiesEachLineAsTheReaderDoes) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("PATCH.INI",
            "; Beschreibung\r\n"
            "\r\n"
            "[ Info ]\r\n"
            "  Titel  = 'update' \r\n"
            "OEM=Gr\xF6\xDF"
            "e\n"
            "Unix Ja\r"
            "  ; Key=comment\r\n"
            "[Other]\r\n"
            "=ohne Namen");
  using Kind = IniLine::Kind;
  static const struct {
    Kind kind;
    const char* name;
    const char* value;
  } expected[] = {
      {Kind::Comment, "", ""},        {Kind::Blank, "", ""},        {Kind::Section, "Info", ""},
      {Kind::Key, "Titel", "update"}, {Kind::Key, "OEM", "Größe"},  {Kind::Other, "", ""},
      {Kind::Comment, "", ""},        {Kind::Section, "Other", ""}, {Kind::Key, "", "ohne Namen"},
  };
  const auto lines = ReadIniLines(run, dir.Path("Patch.Ini"));
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), std::size(expected));
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const IniLine& line = (*lines)[i];
    EXPECT_EQ(line.number, static_cast<int>(i) + 1);
    EXPECT_EQ(line.kind, expected[i].kind) << "line " << line.number;
    EXPECT_EQ(line.name, expected[i].name) << "line " << line.number;
    EXPECT_EQ(line.value, expected[i].value) << "line " << line.number;
  }
  EXPECT_FALSE(ReadIniLines(run, dir.Path("missing.ini")).has_value());
}

TEST(IniFile, AFullDiskLeavesTheFileAsItWas) {
  RunState run(PosixEnvironment());
  std::string why_not;
  const auto fs = SmallFilesystem::Mount(16384, &why_not);
  if (!fs) GTEST_SKIP() << why_not;
  const std::string before = "[Installation]\r\nClientlevel=05\r\n";
  {
    std::ofstream out(fs->Path("Server.ini"), std::ios::binary);
    out << before;
  }
  ASSERT_TRUE(fs->Fill("filler"));
  IniFile ini(run, fs->Path("Server.ini"));
  try {
    ini.WriteString("Installation", "Clientlevel", "06");
    ADD_FAILURE() << "written on a full disk";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), ENOSPC);
  }
  std::ifstream in(fs->Path("Server.ini"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            before);
  std::filesystem::remove(fs->Path("filler"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fs->path()),
                          std::filesystem::directory_iterator()),
            1)
      << "a temporary file was left";
}

}  // namespace
}  // namespace setup::platform
