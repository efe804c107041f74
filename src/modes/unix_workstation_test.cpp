/*
 * Checks both ways through the Unix workstation update: refusal when the marker file is missing,
 * and a copy run from the table to the end request.
 */
#include "modes/unix_workstation.h"

#include <gtest/gtest.h>

#include "testing/mode_fixture.h"

namespace setup::modes {
namespace {

using setup::testing::ModeFixture;

TEST(InstallUnixWorkstation, NeedsTheWorkstationMarkerFile) {
  // A directory named like the marker must be refused just as a missing one is. The caption is set
  // even then, because that happens before the check.
  for (bool marker_is_directory : {false, true}) {
    ModeFixture f;
    f.info.OEM = "Vertrieb";
    f.info.Titel = "UPDATE";
    if (marker_is_directory) f.target.MakeDir("zozazu.exe");
    EXPECT_EQ(InstallUnixWorkstation(f.installation()), InstallOutcome::Refused);
    EXPECT_EQ(f.screen.caption(), "Vertrieb UPDATE");
    EXPECT_EQ(f.screen.MessageTexts(),
              std::vector<std::string>{
                  "An der angegebenen Position wurde keine Vertrieb-Installation gefunden"});
  }
}

TEST(InstallUnixWorkstation, CopiesAndEnds) {
  ModeFixture f;
  // The marker is found although its name is in capitals here and in small letters in the code.
  f.target.Write("ZOZAZU.EXE", "");
  f.medium.Write("Update.tab", "A.TXT\r\n");
  f.medium.Write("A.TXT", "a");
  EXPECT_EQ(InstallUnixWorkstation(f.installation()), InstallOutcome::Completed);
  EXPECT_EQ(f.target.Read("A.TXT"), "a");
  EXPECT_EQ(f.screen.statuses(), std::vector<std::string>{"1 Dateien wurden kopiert!"});
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{"Unix-Workstation Installation beendet!"});
  EXPECT_EQ(f.screen.progress_shown(), (std::vector<bool>{true, false}));
  EXPECT_EQ(f.screen.end_requests(), 1);
}

}  // namespace
}  // namespace setup::modes
