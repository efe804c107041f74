#include "app/medium_check.h"

#include <gtest/gtest.h>

#include "platform/folder_index.h"
#include "platform/run_state.h"
#include "testing/print_finding.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"

namespace setup::app {
namespace {

using setup::testing::TableLine;
using setup::testing::TempDir;
using table::Finding;
using table::Severity;

TEST(CheckMedium, ChecksTheTableInTheModeThatPatchIniSelects) {
  platform::RunState run(platform::PosixEnvironment());
  // A plain line of 25 characters and one of exactly 40: both copy nothing in the
  // communications-server update, only the second in the other modes.
  const std::string table = "ABCDEFGHIJKLMNOPQRSTU.TXT\r\n" + TableLine("A.TXT", "X") + "\r\n";
  const std::string ignored40 = "eine Zeile mit 40 Zeichen kopiert ";
  static const struct {
    const char* patch_ini;
    std::vector<Finding> expected;
  } cases[] = {
      {"[Info]\r\nKS=Ja\r\n",
       {{"Update.tab", 1, Severity::Warning,
         "eine Zeile mit 25 Zeichen kopiert im Update des Kommunikations-Servers nichts"},
        {"Update.tab", 2, Severity::Warning,
         ignored40 + "im Update des Kommunikations-Servers nichts"}}},
      {"[Info]\r\nKS=Ja\r\nUnix=Ja\r\n",
       {{"Update.tab", 2, Severity::Warning, ignored40 + "im Update der Unix Workstation nichts"}}},
      {"[Info]\r\nKS=ja\r\n",
       {{"Patch.Ini", 2, Severity::Warning, "KS=ja ist weder „Ja“ noch „Nein“ und gilt als „Nein“"},
        {"Update.tab", 2, Severity::Warning, ignored40 + "im Serverupdate nichts"}}},
  };
  for (const auto& c : cases) {
    TempDir medium;
    medium.Write("Patch.Ini", c.patch_ini);
    medium.Write("Update.tab", table);
    medium.Write("ABCDEFGHIJKLMNOPQRSTU.TXT", "x");
    EXPECT_EQ(CheckMedium(run, {{medium.path(), "cd"}}), c.expected) << c.patch_ini;
  }
}

TEST(CheckMedium, NamesTheDiskOfEachFindingWhenThereAreSeveral) {
  platform::RunState run(platform::PosixEnvironment());
  TempDir one, two;
  one.Write("Patch.Ini", "[Info]\r\nUnix=ja\r\n");
  one.Write("Update.tab", "A.TXT\r\nFLOPPYWECHSEL\r\n");
  two.Write("Patch.Ini", "[Info]\r\nFremd=1\r\n");  // only the first disk's counts
  two.Write("Update.tab", "B.TXT\r\n");
  two.Write("B.TXT", "x");
  EXPECT_EQ(CheckMedium(run, {{one.path(), "disk1"}, {two.path(), "disk2/"}}),
            (std::vector<Finding>{
                {"disk1/Patch.Ini", 2, Severity::Warning,
                 "Unix=ja ist weder „Ja“ noch „Nein“ und gilt als „Nein“"},
                {"disk1/Update.tab", 1, Severity::Error, "die Datei „A.TXT“ fehlt auf dem Medium"},
            }));
}

// A medium made on Windows: lower-case names on disk, capitals in the table. Each folder of
// the medium is read once however many names are looked up in it.
TEST(CheckMedium, FolderReadsDoNotGrowWithTheNumberOfFiles) {
  platform::RunState run(platform::PosixEnvironment());
  std::vector<std::uint64_t> reads;
  for (const int files : {10, 1000}) {
    TempDir medium;
    medium.Write("Patch.Ini", "[Info]\r\n");
    std::string table;
    for (int i = 0; i < files; ++i) {
      medium.Write("daten/datei" + std::to_string(i) + ".dat", "x");
      table += "DATEN\\DATEI" + std::to_string(i) + ".DAT\r\n";
    }
    medium.Write("Update.tab", table);
    const std::uint64_t before = platform::FolderListingsRead(run);
    const std::vector<Finding> findings = CheckMedium(run, {{medium.path(), "cd"}});
    reads.push_back(platform::FolderListingsRead(run) - before);
    // Every line is found, only without regard to case.
    ASSERT_EQ(findings.size(), static_cast<std::size_t>(files)) << files;
    EXPECT_EQ(findings.back().line, files);
    EXPECT_NE(findings.back().text.find("datei" + std::to_string(files - 1) + ".dat"),
              std::string::npos)
        << findings.back().text;
  }
  EXPECT_GT(reads[0], 0u);  // counted in the run they belong to
  EXPECT_EQ(reads[0], reads[1]);
}

}  // namespace
}  // namespace setup::app
