#include "app/release_info.h"

#include <gtest/gtest.h>

#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::app {
namespace {

using setup::testing::TempDir;

std::string Today() { return "15.12.2026"; }

TEST(ReleaseDescription, MissingFileGivesEveryDefault) {
  platform::RunState run(platform::PosixEnvironment());
  TempDir medium;
  const ReleaseDescription read = ReadReleaseDescription(run, medium.path(), Today);
  const ReleaseInfo& info = read.info;
  for (const std::string* value :
       {&info.Release, &info.Patch, &info.Datum, &info.Text, &info.Titel, &info.QM80UPD,
        &info.KVMODUL, &info.APPL, &info.DB, &info.Unix, &info.KS}) {
    EXPECT_EQ(*value, "ERROR");
  }
  EXPECT_EQ(info.CR, "Nein");
  EXPECT_EQ(info.OEM, "Quenda");
  EXPECT_EQ(info.Client, "Ja");
  EXPECT_EQ(read.start_date, "15.12.2026");
}

TEST(ReleaseDescription, ReadsEveryKeyFromPatchIniInAnyCase) {
  platform::RunState run(platform::PosixEnvironment());
  TempDir medium;
  medium.Write("PATCH.INI",
               "[info]\r\n"
               "Release=5\r\nPatch=10\r\nDatum=5.10.03\r\nText=Wartung\r\n"
               "Titel=update\r\nQM80UPD=Ja\r\nKVMODUL=Nein\r\nAPPL=rw\r\nDB=Ja\r\n"
               "UNIX= Ja \r\nks=ja\r\nCR=Ja\r\nOEM=Vertrieb\r\nClient=Nein\r\n"
               "[Andere]\r\nRelease=falsch\r\n");
  const ReleaseInfo info = ReadReleaseDescription(run, medium.path(), Today).info;
  EXPECT_EQ(info.Release, "5");
  EXPECT_EQ(info.Patch, "10");
  EXPECT_EQ(info.Datum, "5.10.03");
  EXPECT_EQ(info.Text, "Wartung");
  EXPECT_EQ(info.Titel, "UPDATE");
  EXPECT_EQ(info.QM80UPD, "Ja");
  EXPECT_EQ(info.KVMODUL, "Nein");
  EXPECT_EQ(info.APPL, "RW");
  EXPECT_EQ(info.DB, "Ja");
  EXPECT_EQ(info.Unix, "Ja");
  EXPECT_EQ(info.KS, "ja");  // only Titel and APPL change case
  EXPECT_EQ(info.CR, "Ja");
  EXPECT_EQ(info.OEM, "Vertrieb");
  EXPECT_EQ(info.Client, "Nein");
}

TEST(ReleaseDescription, EmptyValuesStayEmptyAndUmlautsSurviveUpperCasing) {
  platform::RunState run(platform::PosixEnvironment());
  TempDir medium;
  medium.Write("Patch.Ini", "[Info]\r\nTitel=s\xE4tze\r\nOEM=\r\nAPPL=\r\n");
  const ReleaseInfo info = ReadReleaseDescription(run, medium.path(), Today).info;
  EXPECT_EQ(info.Titel, "SäTZE");
  EXPECT_EQ(info.OEM, "");
  EXPECT_EQ(info.APPL, "");
}

}  // namespace
}  // namespace setup::app
