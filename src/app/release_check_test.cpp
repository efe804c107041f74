#include "app/release_check.h"

#include <gtest/gtest.h>

#include "platform/run_state.h"
#include "testing/print_finding.h"
#include "testing/temp_dir.h"

namespace setup::app {
namespace {

using setup::testing::TempDir;
using table::Finding;
using table::Severity;

// Warnings of Patch.Ini at their lines.
std::vector<Finding> Warnings(const std::vector<std::pair<int, std::string>>& lines) {
  std::vector<Finding> findings;
  for (const auto& [line, text] : lines) {
    // File name and severity are fixed here, so a row of the table cannot expect an error.
    findings.push_back({"Patch.Ini", line, Severity::Warning, text});
  }
  return findings;
}

TEST(CheckReleaseDescription, EachRuleFindsItsBadLine) {
  platform::RunState run(platform::PosixEnvironment());
  static const struct {
    const char* what;
    const char* patch_ini;
    std::vector<std::pair<int, std::string>> expected;
  } cases[] = {
      {"a key before any section",
       "Unix=Ja\r\n[Info]\r\nKS=Nein\r\n",
       {{1, "der Schlüssel „Unix“ steht nicht im Abschnitt [Info] und wird nicht gelesen"}}},
      {"a key in another section",
       "[Info]\r\nKS=Nein\r\n[Setup]\r\nRelease=5\r\n",
       {{4, "der Schlüssel „Release“ steht nicht im Abschnitt [Info] und wird nicht gelesen"}}},
      {"a second section [Info]",
       "[Info]\r\nKS=Nein\r\n[info]\r\nUnix=Ja\r\nFremd=1\r\n",
       {{3, "ein zweiter Abschnitt [Info]: seine Schlüssel werden nicht gelesen"}}},
      {"an unknown key",
       "[Info]\r\nVersion=5\r\n",
       {{2, "unbekannter Schlüssel „Version“ wird nicht gelesen"}}},
      {"a key given twice",
       "[Info]\r\nUnix=Nein\r\n\r\nunix=Ja\r\n",
       {{4, "der Schlüssel „unix“ steht schon in Zeile 2; nur der erste zählt"}}},
      {"a line without =",
       "[Info]\r\nUnix Ja\r\n",
       {{2, "die Zeile ist weder Abschnitt noch Schlüssel=Wert und wird nicht gelesen"}}},
      {"ja in lower case",
       "[Info]\r\nUnix=ja\r\n",
       {{2, "Unix=ja ist weder „Ja“ noch „Nein“ und gilt als „Nein“"}}},
      {"Client switches off only with Nein",
       "[Info]\r\nclient=nein\r\n",
       {{2, "client=nein ist weder „Ja“ noch „Nein“ und gilt als „Ja“"}}},
      {"an empty value",
       "[Info]\r\nCR=\r\n",
       {{2, "CR= ist weder „Ja“ noch „Nein“ und gilt als „Nein“"}}},
      {"a value with a blank inside",
       "[Info]\r\nQM80UPD=J a\r\n",
       {{2, "QM80UPD=J a ist weder „Ja“ noch „Nein“ und gilt als „Nein“"}}},
      {"the all-or-nothing switch is known, and only Ja turns it on",
       "[Info]\r\nAllesOderNichts=ja\r\n",
       {{2, "AllesOderNichts=ja ist weder „Ja“ noch „Nein“ und gilt als „Nein“"}}},
      {"blanks and quotes are not part of a value", "[Info]\r\nDB = Ja \r\nKS=\"Nein\"\r\n", {}},
      {"other keys take any text", "[Info]\r\nTitel=update\r\nAPPL=rw\r\nOEM=\r\n", {}},
  };
  for (const auto& c : cases) {
    TempDir medium;
    medium.Write("Patch.Ini", c.patch_ini);
    EXPECT_EQ(CheckReleaseDescription(run, medium.path(), "Patch.Ini"), Warnings(c.expected))
        << c.what;
  }
}

TEST(CheckReleaseDescription, AMissingFileIsAWarning) {
  platform::RunState run(platform::PosixEnvironment());
  TempDir medium;
  EXPECT_EQ(CheckReleaseDescription(run, medium.path(), "cd/Patch.Ini"),
            (std::vector<Finding>{{"cd/Patch.Ini", 0, Severity::Warning,
                                   "die Datei fehlt: jeder Schlüssel hat seinen Vorgabewert, und "
                                   "es läuft das Serverupdate"}}));
}

TEST(CheckReleaseDescription, EveryKeyTheProgramReadsIsKnownInAnyCase) {
  platform::RunState run(platform::PosixEnvironment());
  TempDir medium;
  medium.Write("PATCH.INI",
               "; Wartungsupdate\r\n"
               "[INFO]\r\n"
               "Release=5\r\nPatch=2\r\nDatum=5.10\r\nText=Wartung\r\nTitel=Update\r\n"
               "QM80UPD=Ja\r\nKVMODUL=Nein\r\nAPPL=AN\r\nDB=Nein\r\nUNIX=Nein\r\nks=Nein\r\n"
               "CR=Ja\r\nOEM=Quenda\r\nClient=Ja\r\n");
  EXPECT_EQ(CheckReleaseDescription(run, medium.path(), "Patch.Ini"), std::vector<Finding>{});
}

}  // namespace
}  // namespace setup::app
