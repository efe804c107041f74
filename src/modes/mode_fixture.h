// A medium and an installation for the mode tests, with the progress window and the fake
// screen, and an Installation that points at them.
#pragma once

#include <string>

#include "app/release_info.h"
#include "copy/real_installation.h"
#include "modes/installation.h"
#include "platform/paths.h"
#include "testing/recording_screen.h"
#include "testing/temp_dir.h"

namespace setup::modes {

struct ModeFixture {
  setup::testing::TempDir medium;
  setup::testing::TempDir target;
  setup::testing::RecordingScreen screen;
  copy::TProgressForm progress{screen};
  copy::RealInstallation real{progress};
  app::ReleaseInfo info;
  std::string start_date = "15.12.2026";

  ModeFixture() : cwd_(platform::CurrentDirectory()) {
    screen.Attach(&progress);
    progress.FormCreate();
  }
  // The follow-up programs change the current directory; later tests get theirs back.
  ~ModeFixture() { platform::ChangeDirectory(cwd_); }

  Installation installation() {
    return Installation{progress, real, medium.path(), target.path(), info, start_date};
  }

  // A server installation that passes every check, with an empty copy table on the medium.
  void ServerInstallation(const std::string& server_ini_extra = "") {
    target.Write("Server.ini",
                 "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\n" + server_ini_extra);
    target.Write("LOG/Historie", "");
    target.Write("ZEXEC32.EXE", "");
    medium.Write("Update.tab", "; leer\r\n");
  }

 private:
  std::string cwd_;
};

}  // namespace setup::modes
