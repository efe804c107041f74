#include "table/table_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/run_state.h"
#include "testing/print_finding.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"

namespace setup::table {
namespace {

using setup::testing::TableLine;
using setup::testing::TempDir;

// Short names keep each expected finding readable within the case tables below.
constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;

// A table's bytes: each line followed by CR LF.
std::string Lines(const std::vector<std::string>& lines) {
  // The last line gets its CR LF too, so a case about a bare line feed, Ctrl-Z or an unfinished
  // last line has to spell out its bytes instead of using this helper alone.
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// `text` padded with blanks to `width` columns.
std::string Padded(std::string text, std::size_t width) {
  // Text appended to the result begins in column width + 1: a width of 39 puts a directory in its
  // proper column 40, while 38 and 40 put it one column early or late. A text longer than the
  // width would be cut, since resize also shortens.
  text.resize(width, ' ');
  return text;
}

// An expected finding without its table name, which InTable adds, so that a case states only what
// differs.
struct Expected {
  // Counted from 1 within its own table, with comment lines and medium changes included; 0 marks a
  // finding about the table or disk as a whole, such as a table that cannot be opened.
  int line;
  Severity severity;
  std::string text;
};

// Keeps the order given, which matters because the result is compared element by element. An empty
// list yields an empty vector, the way a case says that nothing may be found.
std::vector<Finding> InTable(const std::string& file, const std::vector<Expected>& expected) {
  std::vector<Finding> findings;
  for (const Expected& e : expected) findings.push_back({file, e.line, e.severity, e.text});
  return findings;
}

// Files that the tables below may name; each case lays out all of them.
const char* const kMediumFiles[] = {
    "A.TXT",       "B.TXT",       "MASKE.DAT", "SUB/A.TXT", "DRUCK.DLL",
    "DRUCK32.DLL", "DRUCK16.DLL", "ORA.DLL",   "SQL.DLL",   "ABCDEFGHIJKLMNOPQRSTU.TXT"};

// The check of `disks`, in a run of its own on the real disk, as a check of a medium makes one.
std::vector<Finding> CheckTables(InstallMode mode, const std::vector<CheckedDisk>& disks) {
  platform::RunState run(platform::PosixEnvironment());
  return CheckUpdateTables(run, mode, disks);
}

std::vector<Finding> CheckOneDisk(InstallMode mode, const std::string& table,
                                  const TempDir& medium) {
  for (const char* name : kMediumFiles) medium.Write(name, "x");
  medium.Write("Update.tab", table);
  return CheckTables(mode, {{medium.path(), "Update.tab"}});
}

TEST(CheckUpdateTables, EachRuleFindsItsBadLine) {
  using enum InstallMode;
  // Two characters too long for the name column: the check reads the 37 letters and ".T" as the
  // name, and "XT" falls into the directory column in front of FORMS. Hence one warning about the
  // overrun and one error about the shortened name.
  const std::string long_name = std::string(37, 'L') + ".TXT";  // 41 characters
  static const struct {
    // Printed when the case fails, as the loop shares one assertion among all cases.
    const char* what;
    InstallMode mode;
    // Raw bytes, so line ends count. "A.TXT\nB.TXT\n" is one line, because only a carriage return
    // ends a line, and both its findings carry number 1. Where a letter from A to F follows \x1A,
    // the literal is split in two; otherwise the compiler would read that letter as a further hex
    // digit of the escape.
    std::string table;
    // One line may yield several findings. With FORMS starting in column 39, its F becomes the
    // last character of the name: the misplaced directory is a warning, and the name "MASKE.DAT",
    // blanks and "F" is then missing on the medium, an error.
    std::vector<Expected> expected;
  } cases[] = {
      {"missing source",
       Server,
       Lines({"A.TXT", "FEHLT.TXT"}),
       {{2, E, "die Datei „FEHLT.TXT“ fehlt auf dem Medium"}}},
      {"missing source of a database variant that may be skipped",
       Server,
       Lines({TableLine("INF.DLL", "Informix", "ZUGRIFF.DLL")}),
       {{1, E, "die Datei „INF.DLL“ fehlt auf dem Medium"}}},
      {"missing source of an edition variant that may be skipped",
       CommServer,
       Lines({TableLine("DRUCK64.DLL", "Root32", "DRUCK.DLL")}),
       {{1, E, "die Datei „DRUCK64.DLL“ fehlt auf dem Medium"}}},
      {"a blank name column names nothing",
       Server,
       Lines({TableLine("", "FORMS")}),
       {{1, E, "die Datei „“ fehlt auf dem Medium"}}},
      {"the server update keeps an inner blank of a name",
       Server,
       Lines({TableLine("MAS KE.DAT", "FORMS")}),
       {{1, E, "die Datei „MAS KE.DAT“ fehlt auf dem Medium"}}},
      {"the communications-server update removes it",
       CommServer,
       Lines({TableLine("MAS KE.DAT", "FORMS")}),
       {}},
      {"source outside the medium",
       Server,
       Lines({"..\\GEHEIM.TXT"}),
       {{1, E, "die Quelle „..\\GEHEIM.TXT“ liegt außerhalb des Mediums"}}},
      {"directory outside the installation",
       UnixWorkstation,
       Lines({TableLine("A.TXT", "..\\..\\etc")}),
       {{1, E, "das Ziel „..\\..\\etc\\A.TXT“ liegt außerhalb der Installation"}}},
      {"target name on a drive",
       Server,
       Lines({TableLine("A.TXT", "SUB", "C:\\A.TXT")}),
       {{1, E, "das Ziel „SUB\\C:\\A.TXT“ liegt außerhalb der Installation"}}},
      {"an edition variant installed into the installation itself",
       Server,
       Lines({TableLine("DRUCK32.DLL", "Root32", "..\\DRUCK.DLL")}),
       {{1, E, "das Ziel „..\\DRUCK.DLL“ liegt außerhalb der Installation"}}},
      {"the same line where Root32 is a folder",
       UnixWorkstation,
       Lines({TableLine("DRUCK32.DLL", "Root32", "..\\DRUCK.DLL")}),
       {}},
      {"a control character in a column",
       Server,
       Lines({TableLine("MASKE.DAT", "FO\x01RMS")}),
       {{1, E, "der Eintrag enthält ein Steuerzeichen (Code 1) und wird abgelehnt"}}},
      {"a line of 40 characters",
       Server,
       Lines({TableLine("A.TXT", "X")}),
       {{1, W, "eine Zeile mit 40 Zeichen kopiert im Serverupdate nichts"}}},
      {"a line of 100 characters",
       UnixWorkstation,
       Lines({TableLine("A.TXT", "SUB", "X")}),
       {{1, W, "eine Zeile mit 100 Zeichen kopiert im Update der Unix Workstation nichts"}}},
      {"a plain line of 25 characters in the communications-server update",
       CommServer,
       Lines({"ABCDEFGHIJKLMNOPQRSTU.TXT"}),
       {{1, W, "eine Zeile mit 25 Zeichen kopiert im Update des Kommunikations-Servers nichts"}}},
      {"the same line in the server update", Server, Lines({"ABCDEFGHIJKLMNOPQRSTU.TXT"}), {}},
      {"name past column 39",
       Server,
       Lines({long_name + "FORMS"}),
       {{1, W, "der Name reicht über Spalte 39 hinaus in die Verzeichnisspalte"},
        {1, E, "die Datei „" + long_name.substr(0, 39) + "“ fehlt auf dem Medium"}}},
      {"directory one column late",
       Server,
       Lines({Padded("MASKE.DAT", 40) + "FORMS"}),
       {{1, W, "das Verzeichnis beginnt in Spalte 41 statt in Spalte 40"}}},
      {"directory one column early",
       Server,
       Lines({Padded("MASKE.DAT", 38) + "FORMS"}),
       {{1, W, "das Verzeichnis beginnt in Spalte 39 statt in Spalte 40"},
        {1, E, "die Datei „" + Padded("MASKE.DAT", 38) + "F“ fehlt auf dem Medium"}}},
      {"three-column directory one column late",
       Server,
       Lines({Padded(Padded("DRUCK32.DLL", 40) + "SUB", 99) + "DRUCK.DLL"}),
       {{1, W, "das Verzeichnis beginnt in Spalte 41 statt in Spalte 40"}}},
      {"three-column directory running long from column 40 into the target column",
       Server,
       Lines({Padded("DRUCK32.DLL", 39) + std::string(61, 'D') + "RUCK.DLL"}),
       {}},
      {"target name one column early",
       Server,
       Lines({Padded(TableLine("DRUCK32.DLL", "Root32"), 98) + "DRUCK.DLL"}),
       {{1, W, "der Zielname beginnt in Spalte 99 statt in Spalte 100"}}},
      {"target name one column late",
       Server,
       Lines({Padded(TableLine("DRUCK32.DLL", "Root32"), 100) + "DRUCK.DLL"}),
       {{1, W, "der Zielname beginnt in Spalte 101 statt in Spalte 100"}}},
      {"a tab",
       Server,
       Lines({Padded("MASKE.DAT\t", 39) + "FORMS"}),
       {{1, W, "Tabulator in Spalte 10: er zählt als eine einzige Spalte"}}},
      {"lines that end with a line feed alone",
       Server,
       "A.TXT\nB.TXT\n",
       {{1, W,
         "Zeilenvorschub ohne Wagenrücklauf: die Zeile geht bis zum nächsten Wagenrücklauf "
         "weiter"},
        {1, E, "der Eintrag enthält ein Steuerzeichen (Code 10) und wird abgelehnt"}}},
      {"a source found only without regard to case",
       Server,
       Lines({"a.txt"}),
       {{1, W,
         "die Datei „a.txt“ wird nur ohne Beachtung der Groß-/Kleinschreibung gefunden: "
         "„A.TXT“"}}},
      {"a plain entry and a three-column entry into the same file",
       Server,
       Lines({"A.TXT", TableLine("B.TXT", "", "A.TXT")}),
       {{2, W, "dasselbe Ziel „A.TXT“ wie Zeile 1: diese Zeile überschreibt die frühere"}}},
      {"a subdirectory entry and a three-column entry into the same file",
       Server,
       Lines({TableLine("A.TXT", "SUB"), TableLine("B.TXT", "SUB", "A.TXT")}),
       {{2, W, "dasselbe Ziel „SUB\\A.TXT“ wie Zeile 1: diese Zeile überschreibt die frühere"}}},
      {"a plain path and a subdirectory entry into the same file",
       Server,
       Lines({"SUB\\A.TXT", TableLine("A.TXT", "SUB")}),
       {{2, W, "dasselbe Ziel „SUB\\A.TXT“ wie Zeile 1: diese Zeile überschreibt die frühere"}}},
      {"the same target spelled in another case",
       UnixWorkstation,
       Lines({TableLine("MASKE.DAT", "FORMS"), "; dazwischen",
              TableLine("B.TXT", "forms", "maske.dat")}),
       {{3, W,
         "dasselbe Ziel „forms\\maske.dat“ wie Zeile 1: diese Zeile überschreibt die "
         "frühere"}}},
      {"the same database variant twice",
       Server,
       Lines({TableLine("ORA.DLL", "Oracle", "ZUGRIFF.DLL"),
              TableLine("SQL.DLL", "oracle", "ZUGRIFF.DLL")}),
       {{2, W,
         "dasselbe Ziel „oracle\\ZUGRIFF.DLL“ wie Zeile 1: diese Zeile überschreibt die "
         "frühere"}}},
      {"a subdirectory entry deletes what an earlier line installed",
       CommServer,
       Lines({"MASKE.DAT", TableLine("MASKE.DAT", "FORMS")}),
       {{2, W, "nach dem Kopieren löscht diese Zeile „MASKE.DAT“, das Zeile 1 installiert hat"}}},
      {"the Unix workstation update deletes nothing",
       UnixWorkstation,
       Lines({"MASKE.DAT", TableLine("MASKE.DAT", "FORMS")}),
       {}},
      {"a medium change at the end of the last disk",
       Server,
       Lines({"A.TXT", "FLOPPYWECHSEL"}),
       {{2, W, "Diskettenwechsel auf der letzten Diskette: es folgt keine weitere"}}},
      {"text after Ctrl-Z",
       Server,
       "A.TXT\r\n\x1A"
       "B.TXT\r\n",
       {{2, W, "Text nach Strg+Z wird nicht gelesen"}}},
      {"text after Ctrl-Z within a line",
       Server,
       "A.TXT\r\nB.TXT\x1A"
       "FEHLT.TXT",
       {{2, W, "Text nach Strg+Z wird nicht gelesen"}}},
  };
  // Variants that a run might skip are still expected to report a missing source, because the
  // table loop tests the source before it resolves the variant, and a missing one ends the
  // installation.
  for (const auto& c : cases) {
    // A new folder for each case, so that no table or file is carried over from the case before.
    TempDir medium;
    EXPECT_EQ(CheckOneDisk(c.mode, c.table, medium), InTable("Update.tab", c.expected)) << c.what;
  }
}

// A name that stays on the medium by its text may still lead off it through a link: the run
// would copy a file from elsewhere into the installation.
TEST(CheckUpdateTables, ASourceReachedThroughALinkOffTheMediumIsAnError) {
  TempDir outside;
  outside.Write("hostname", "fremd");
  static const struct {
    const char* link;    // on the medium
    const char* points;  // where it points; "@" stands for the folder outside
    const char* line;
    bool outside;
  } cases[] = {
      {"ETC", "@", "ETC\\hostname", true},
      {"etc", "@", "ETC\\HOSTNAME", true},
      {"HOST.TXT", "@/hostname", "HOST.TXT", true},
      {"SUB/UP", "..", "SUB\\UP\\A.TXT", false},  // a link that stays on the medium
      {"ALIAS", "SUB", "ALIAS\\A.TXT", false},
      {"KOPIE.TXT", "A.TXT", "KOPIE.TXT", false},
  };
  for (const auto& c : cases) {
    TempDir medium;
    for (const char* name : kMediumFiles) medium.Write(name, "x");
    std::string target = c.points;
    if (target[0] == '@') target = outside.path() + target.substr(1);
    ASSERT_EQ(::symlink(target.c_str(), medium.Path(c.link).c_str()), 0) << c.link;
    medium.Write("Update.tab", Lines({c.line}));
    std::vector<Expected> expected;
    if (c.outside) {
      expected.push_back(
          {1, E, std::string("die Quelle „") + c.line + "“ liegt außerhalb des Mediums"});
    }
    EXPECT_EQ(CheckTables(InstallMode::Server, {{medium.path(), "Update.tab"}}),
              InTable("Update.tab", expected))
        << c.line;
  }
}

// The table has to suit the strictest mode: its plain names stay within the 19 characters of the
// communications server. DRUCK.DLL and ZUGRIFF.DLL are each named as target by two lines, but
// under different variant keywords, which does not count as the same target. MASKE.DAT appears
// only with its subdirectory, so there is no earlier copy for that line to delete.
TEST(CheckUpdateTables, AWellMadeTableChecksCleanInEveryMode) {
  // Every kind of line laid out as it should be, the variants of one file, and the end marks
  // of an old table: a final line without its line end and a lone Ctrl-Z.
  const std::string table = Lines({
                                "; Beispiel",
                                "",
                                "   ",
                                "A.TXT",
                                TableLine("MASKE.DAT", "FORMS"),
                                TableLine("DRUCK32.DLL", "Root32", "DRUCK.DLL"),
                                TableLine("DRUCK16.DLL", "Root16", "DRUCK.DLL"),
                                TableLine("ORA.DLL", "Oracle", "ZUGRIFF.DLL"),
                                TableLine("SQL.DLL", "SQL", "ZUGRIFF.DLL"),
                                TableLine("A.TXT", "", "ROOT.TXT"),
                                TableLine("B.TXT", "\\SUB", "B.TXT"),
                            }) +
                            "B.TXT\x1A\r\n";
  for (InstallMode mode :
       {InstallMode::Server, InstallMode::UnixWorkstation, InstallMode::CommServer}) {
    TempDir medium;
    // The mode is printed as a number, which tells the three runs apart in a failure.
    EXPECT_EQ(CheckOneDisk(mode, table, medium), std::vector<Finding>{}) << static_cast<int>(mode);
  }
}

TEST(CheckUpdateTables, ATableThatCannotBeReadIsAnError) {
  TempDir missing;
  EXPECT_EQ(CheckTables(InstallMode::Server, {{missing.path(), "Update.tab"}}),
            InTable("Update.tab", {{0, E, "die Tabelle fehlt oder kann nicht geöffnet werden"}}));

  // A folder of that name cannot be opened as a table, as in a run.
  TempDir folder;
  folder.MakeDir("Update.tab");
  EXPECT_EQ(CheckTables(InstallMode::Server, {{folder.path(), "Update.tab"}}),
            InTable("Update.tab", {{0, E, "die Tabelle fehlt oder kann nicht geöffnet werden"}}));

  // A table that opens but cannot be read: here this process's memory at address 0.
  TempDir unreadable;
  ASSERT_EQ(::symlink("/proc/self/mem", unreadable.Path("Update.tab").c_str()), 0);
  EXPECT_EQ(
      CheckTables(InstallMode::Server, {{unreadable.path(), "Update.tab"}}),
      InTable("Update.tab", {{1, E, "Lesefehler: die Tabelle kann ab hier nicht gelesen werden"}}));
}

TEST(CheckUpdateTables, FollowsTheDisksOfASetInTheirOrder) {
  TempDir one, two, three;
  one.Write("A.TXT", "1");
  one.Write("C.TXT", "1");
  one.Write("Update.tab", Lines({"A.TXT", "FLOPPYWECHSEL", "; nie gelesen", "C.TXT"}));
  two.Write("A.TXT", "2");
  two.Write("Update.tab", Lines({"A.TXT"}));  // no medium change: disk three is never asked for
  three.Write("Update.tab", Lines({"C.TXT", "FLOPPYWECHSEL"}));

  std::vector<Finding> expected =
      InTable("eins/Update.tab", {{4, W, "Zeilen nach dem Diskettenwechsel werden nie gelesen"}});
  for (Finding f : InTable("zwei/Update.tab", {{1, W,
                                                "dasselbe Ziel „A.TXT“ wie eins/Update.tab:1: "
                                                "diese Zeile überschreibt die frühere"}})) {
    expected.push_back(f);
  }
  for (Finding f : InTable(
           "drei/Update.tab",
           {{0, W,
             "die Diskette wird nie angefordert: die Tabelle der vorigen endet ohne FLOPPYWECHSEL"},
            {1, E, "die Datei „C.TXT“ fehlt auf dem Medium"},
            {2, W, "Diskettenwechsel auf der letzten Diskette: es folgt keine weitere"}})) {
    expected.push_back(f);
  }
  EXPECT_EQ(CheckTables(InstallMode::Server, {{one.path(), "eins/Update.tab"},
                                              {two.path(), "zwei/Update.tab"},
                                              {three.path(), "drei/Update.tab"}}),
            expected);
}

// Covers the helpers that word a finding and print it as one line.
TEST(Finding, TextsAndLines) {
  // Placeholders are filled by number, not by position. One without an argument, such as %3 here,
  // and a lone percent sign stay as they are.
  EXPECT_EQ(FillIn("%2 vor %1, %3 bleibt, 100%", {"a", "b"}), "b vor a, %3 bleibt, 100%");
  // Control characters appear in caret notation, the code plus 64 as a letter: line feed 10
  // becomes ^J and tab 9 becomes ^I. Code 127 is written ^?. A finding that quotes table text thus
  // stays on one line.
  EXPECT_EQ(Visible("A\nB\tC\x7F"), "A^JB^IC^?");
  EXPECT_EQ(FindingLine({"a/Update.tab", 3, W, "Text"}), "a/Update.tab:3: warning: Text");
  EXPECT_EQ(FindingLine({"Patch.Ini", 0, E, "Text"}), "Patch.Ini:0: error: Text");
}

}  // namespace
}  // namespace setup::table
