#include "table/update_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/run_state.h"
#include "platform/text_file.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"

namespace setup::table {
namespace {

using setup::testing::TableLine;
using setup::testing::TempDir;

// Gives failures a readable kind. A new kind needs its own case, since two kinds without one would
// both give "?" and compare equal.
const char* Name(EntryKind kind) {
  switch (kind) {
    case EntryKind::None:
      return "None";
    case EntryKind::PlainEntry:
      return "PlainEntry";
    case EntryKind::SubdirEntry:
      return "SubdirEntry";
    case EntryKind::ThreeColumnEntry:
      return "ThreeColumnEntry";
  }
  return "?";
}

// The pairs 19/20, 39/40, 40/41, 99/100 and 100/101 pin the thresholds from both sides. At 20 the
// communications-server update already gives None, while the other two modes see a plain entry up
// to 39.
TEST(KindOfEntry, FollowsEachModesThresholds) {
  using enum EntryKind;
  static const struct {
    std::size_t length;
    EntryKind server, unix_workstation, comm_server;
  } cases[] = {
      {0, None, None, None},
      {1, PlainEntry, PlainEntry, PlainEntry},
      {19, PlainEntry, PlainEntry, PlainEntry},
      {20, PlainEntry, PlainEntry, None},
      {39, PlainEntry, PlainEntry, None},
      {40, None, None, None},
      {41, SubdirEntry, SubdirEntry, SubdirEntry},
      {99, SubdirEntry, SubdirEntry, SubdirEntry},
      {100, None, None, None},
      {101, ThreeColumnEntry, ThreeColumnEntry, ThreeColumnEntry},
      {5000, ThreeColumnEntry, ThreeColumnEntry, ThreeColumnEntry},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Name(KindOfEntry(c.length, InstallMode::Server)), Name(c.server)) << c.length;
    EXPECT_STREQ(Name(KindOfEntry(c.length, InstallMode::UnixWorkstation)),
                 Name(c.unix_workstation))
        << c.length;
    EXPECT_STREQ(Name(KindOfEntry(c.length, InstallMode::CommServer)), Name(c.comm_server))
        << c.length;
  }
}

// The trailing tab and blanks of the second "FLOPPYWECHSEL" go before the exact comparison; a
// leading blank stays and turns the line into an entry, as does a change of case.
TEST(KindOfLine, SkipsEmptyLinesAndCommentsAndSpotsTheMediumChange) {
  static const struct {
    std::string raw;
    LineKind kind;
    std::size_t length;  // L of the prepared line
  } cases[] = {
      {"", LineKind::Empty, 0},
      {" \t\x01\x1F ", LineKind::Empty, 0},
      {"; Bemerkung", LineKind::Comment, 11},
      {" ;kein Kommentar", LineKind::Entry, 16},
      {"FLOPPYWECHSEL", LineKind::MediumChange, 13},
      {"FLOPPYWECHSEL \t  ", LineKind::MediumChange, 13},
      {"floppywechsel", LineKind::Entry, 13},
      {"FloppyWechsel", LineKind::Entry, 13},
      {" FLOPPYWECHSEL", LineKind::Entry, 14},
      {"X", LineKind::Entry, 1},
      {"\tHILFE.TXT\t", LineKind::Entry, 10},  // leading characters stay
  };
  for (const auto& c : cases) {
    // The view points into the static case's string, which outlives it.
    const std::string_view prepared = PrepareLine(c.raw);
    EXPECT_EQ(KindOfLine(prepared), c.kind) << '"' << c.raw << '"';
    EXPECT_EQ(prepared.size(), c.length) << '"' << c.raw << '"';
  }
}

TEST(ReadEntry, TakesTheColumnsApartForEachMode) {
  static const struct {
    InstallMode mode;
    std::string line;
    EntryKind kind;
    const char* name;
    const char* directory;
    const char* target;
  } cases[] = {
      {InstallMode::Server, "HILFE.TXT", EntryKind::PlainEntry, "HILFE.TXT", "", ""},
      {InstallMode::Server, "PROG\\NEU DATEI.TXT", EntryKind::PlainEntry, "PROG\\NEU DATEI.TXT", "",
       ""},
      {InstallMode::Server, TableLine("MASKE.DAT", "FORMS"), EntryKind::SubdirEntry, "MASKE.DAT",
       "FORMS", ""},
      {InstallMode::Server, TableLine("MASKE.DAT\t", "  FORMS"), EntryKind::SubdirEntry,
       "MASKE.DAT", "  FORMS", ""},  // leading blanks of the directory stay
      {InstallMode::Server, TableLine("DRUCK32.DLL", "Root32", "DRUCK.DLL"),
       EntryKind::ThreeColumnEntry, "DRUCK32.DLL", "Root32", "DRUCK.DLL"},
      {InstallMode::Server, TableLine(" A B", " Sub Dir ", " Ziel Name"),
       EntryKind::ThreeColumnEntry, " A B", " Sub Dir", " Ziel Name"},
      {InstallMode::UnixWorkstation, TableLine(" A B", " Sub Dir ", " Ziel Name"),
       EntryKind::ThreeColumnEntry, " A B", " Sub Dir", " Ziel Name"},
      {InstallMode::CommServer, TableLine(" A B", " Sub Dir ", " Ziel Name"),
       EntryKind::ThreeColumnEntry, "AB", "SubDir", "ZielName"},
      {InstallMode::CommServer, TableLine("KOM M.DLL", " SUB"), EntryKind::SubdirEntry, "KOMM.DLL",
       " SUB", ""},  // only the name loses its blanks
      {InstallMode::CommServer, "KOMM.DLL", EntryKind::PlainEntry, "KOMM.DLL", "", ""},
      {InstallMode::CommServer, std::string(25, 'K'), EntryKind::None, "", "", ""},
      // Umlauts are one byte each in the columns and UTF-8 afterwards.
      {InstallMode::Server, TableLine("\xC4NDERUNG.TXT", "F\xDCR"), EntryKind::SubdirEntry,
       "ÄNDERUNG.TXT", "FÜR", ""},
      {InstallMode::CommServer, TableLine(" \xC4 N  D", "  \xDC", "Z \xF6"),
       EntryKind::ThreeColumnEntry, "ÄND", "Ü", "Zö"},
  };
  for (const auto& c : cases) {
    const TableEntry entry = ReadEntry(PrepareLine(c.line), c.mode);
    EXPECT_STREQ(Name(entry.kind), Name(c.kind)) << c.line;
    EXPECT_EQ(entry.name, c.name) << c.line;
    EXPECT_EQ(entry.directory, c.directory) << c.line;
    EXPECT_EQ(entry.target_name, c.target) << c.line;
  }
}

TEST(ReadEntry, ANameRunningPastColumn39SpillsIntoTheNextColumn) {
  const std::string long_name = "VERY_LONG_FILE_NAME_THAT_DOES_NOT_FIT.DLL";  // 41 characters
  // 41 characters and 4 more make 45, a subdirectory entry. The name column ends after 39 bytes,
  // so "LL" opens the directory.
  const TableEntry subdir = ReadEntry(PrepareLine(long_name + " BIN"), InstallMode::Server);
  EXPECT_EQ(subdir.kind, EntryKind::SubdirEntry);
  EXPECT_EQ(subdir.name, long_name.substr(0, 39));
  EXPECT_EQ(subdir.directory, "LL BIN");

  std::string three = long_name;
  // Padding to 99 puts "ZIEL.DLL" at column 100 and makes the length 107. The directory column is
  // then "LL" and 58 blanks, which cleaning removes.
  three.resize(99, ' ');
  three += "ZIEL.DLL";
  const TableEntry entry = ReadEntry(PrepareLine(three), InstallMode::Server);
  EXPECT_EQ(entry.kind, EntryKind::ThreeColumnEntry);
  EXPECT_EQ(entry.name, long_name.substr(0, 39));
  EXPECT_EQ(entry.directory, "LL");
  EXPECT_EQ(entry.target_name, "ZIEL.DLL");
}

// A name column of nothing but blanks gives an empty name, and 45 letters are cut to 39.
TEST(GaugeName, IsTheNameColumnWithoutTrailingBlanks) {
  static const struct {
    std::string prepared;
    const char* gauge;
  } cases[] = {
      {"HILFE.TXT", "HILFE.TXT"},
      {TableLine("MASKE.DAT", "FORMS"), "MASKE.DAT"},
      {TableLine("DRUCK32.DLL\t", "Root32", "DRUCK.DLL"), "DRUCK32.DLL\t"},  // blanks only
      {TableLine("", "FORMS"), ""},
      {"FLOPPYWECHSEL", "FLOPPYWECHSEL"},
      {std::string(45, 'N'), "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
  };
  for (const auto& c : cases) EXPECT_EQ(GaugeName(c.prepared), c.gauge) << c.prepared;
}

// The copy table as the loops read it: lines through the text reader, then prepared.
std::vector<std::string> PreparedLines(const std::string& bytes) {
  TempDir medium;
  medium.Write("UPDATE.TAB", bytes);
  platform::RunState run(platform::PosixEnvironment());
  platform::TextFileReader table(run);
  EXPECT_TRUE(table.Open(medium.Path("Update.tab")));
  std::vector<std::string> lines;
  std::string line;
  while (!table.AtEnd()) {
    table.ReadLine(&line);
    lines.emplace_back(PrepareLine(line));
  }
  return lines;
}

// Without a carriage return the three names stay one line of 17 bytes; PrepareLine takes only the
// last line feed, and 17 is short enough for a plain entry.
TEST(UpdateTab, LineFeedsAloneDoNotEndLines) {
  const std::vector<std::string> lines = PreparedLines("A.TXT\nB.TXT\nC.TXT\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "A.TXT\nB.TXT\nC.TXT");
  EXPECT_EQ(KindOfEntry(lines[0].size(), InstallMode::Server), EntryKind::PlainEntry);
}

TEST(UpdateTab, NothingAfterCtrlZIsRead) {
  // The literal is split because \x1AC would read the C as a third hex digit.
  EXPECT_EQ(PreparedLines("A.TXT\r\nB.TXT  \r\n\x1A"
                          "C.TXT\r\n"),
            (std::vector<std::string>{"A.TXT", "B.TXT"}));
  // A last line without a line end still counts.
  EXPECT_EQ(PreparedLines("A.TXT\r\nLAST.TXT"), (std::vector<std::string>{"A.TXT", "LAST.TXT"}));
}

}  // namespace
}  // namespace setup::table
