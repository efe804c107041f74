/*
 * Tests the edition detection by itself, then the whole mode on temporary folders with a recording
 * screen. The mode tests check the returned outcome together with the messages and the progress
 * window's changes.
 */
#include "modes/comm_server.h"

#include <gtest/gtest.h>

#include "testing/mode_fixture.h"

namespace setup::modes {
namespace {

using setup::testing::ModeFixture;

TEST(DetectCommServerEdition, TheFirstMarkerFound) {
  static const struct {
    std::vector<const char*> files;
    const char* edition;
  } cases[] = {
      {{"qkcomsrv.exe", "lxcom16.dll"}, "32-Bit"},
      {{"LXCOM32.DLL", "lxcom16.dll"}, "32-Bit"},
      {{"lxcom16.dll"}, "16-Bit"},
      {{}, "unbekannt"},
  };
  // Each case gets a fresh fixture, so markers of one case cannot decide the next.
  for (const auto& c : cases) {
    ModeFixture f;
    for (const char* file : c.files) f.target.Write(file, "");
    EXPECT_EQ(DetectCommServerEdition(f.real, f.target.path()), c.edition) << f.target.List();
  }
  // A folder that bears a marker's name does not count as the marker file.
  ModeFixture directory_only;
  directory_only.target.MakeDir("qkcomsrv.exe");
  EXPECT_EQ(DetectCommServerEdition(directory_only.real, directory_only.target.path()),
            "unbekannt");
}

TEST(InstallCommServer, RefusesAnInstallationWithoutMarker) {
  ModeFixture f;
  EXPECT_EQ(InstallCommServer(f.installation()), InstallOutcome::Refused);
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{
                "An der angegebenen Position wurde kein Kommunikations-Server gefunden."});
  // An empty list shows that the refusal came before RunTable, which shows the progress window
  // first.
  EXPECT_TRUE(f.screen.progress_shown().empty());
}

TEST(InstallCommServer, UsesTheDetectedEditionForTheVariants) {
  ModeFixture f;
  f.target.Write("lxcom16.dll", "");
  f.medium.Write("KOM16.DLL", "16");
  f.medium.Write("KOM32.DLL", "32");
  // The padding puts the fields at fixed offsets: 9 characters of name and 30 spaces put the
  // variant at offset 39, and its 6 characters and 54 spaces put the target name at 99.
  f.medium.Write("Update.tab", std::string("KOM16.DLL") + std::string(30, ' ') + "Root16" +
                                   std::string(54, ' ') + "KOM.DLL\r\n" + "KOM32.DLL" +
                                   std::string(30, ' ') + "Root32" + std::string(54, ' ') +
                                   "KOM.DLL\r\n");
  EXPECT_EQ(InstallCommServer(f.installation()), InstallOutcome::Completed);
  // Both lines name KOM.DLL as their target, so the content tells which variant was installed.
  EXPECT_EQ(f.target.Read("KOM.DLL"), "16");
  EXPECT_EQ(f.screen.statuses(), std::vector<std::string>{"1 Dateien wurden kopiert!"});
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{"Der Kommunikations-Server Update ist beendet!"});
  EXPECT_EQ(f.screen.progress_shown(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace setup::modes
