// A medium and an installation for the tests of the modes and the plan, with the progress
// window and the fake screen, and an Installation that points at them.
#pragma once

#include <string>
#include <vector>

#include "app/release_info.h"
#include "copy/real_installation.h"
#include "modes/installation.h"
#include "platform/paths.h"
#include "testing/recording_screen.h"
#include "testing/server_installation.h"
#include "testing/temp_dir.h"

namespace setup::testing {

struct ModeFixture {
  TempDir medium;
  TempDir target;
  RecordingScreen screen;
  copy::TProgressForm progress{screen};
  copy::RealInstallation real{progress, platform::PosixEnvironment()};
  app::ReleaseInfo info;
  std::string start_date = "15.12.2026";

  ModeFixture() : cwd_(platform::CurrentDirectory(real.Run())) {
    screen.Attach(&progress);
    progress.FormCreate();
  }
  // The follow-up programs change the current directory; later tests get theirs back.
  ~ModeFixture() { platform::ChangeDirectory(real.Run(), cwd_); }

  modes::Installation installation() {
    return modes::Installation{progress, real, medium.path(), target.path(), info, start_date};
  }

  // A server installation that passes every check, with an empty copy table on the medium.
  void ServerInstallation(const std::string& server_ini_extra = "") {
    ServerInstallationIn("", server_ini_extra);
    medium.Write("Update.tab", "; leer\r\n");
  }

  // An installation that passes the server update's checks, in the folder `dir` of `target`
  // ("" for `target` itself), with `server_ini_extra` in the section [Installation].
  void ServerInstallationIn(const std::string& dir, const std::string& server_ini_extra = "") {
    const std::string prefix = dir.empty() ? "" : dir + "/";
    target.Write(prefix + "Server.ini", ServerIni(server_ini_extra));
    target.Write(prefix + "LOG/Historie", "");
    target.Write(prefix + "ZEXEC32.EXE", "");
  }

  // The copy table on the medium: `lines`, each ended by CR LF.
  void Table(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    medium.Write("Update.tab", bytes);
  }

  // Every file named in `names` on the medium, with its name as its content.
  void MediumFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names) medium.Write(name, name);
  }

 private:
  std::string cwd_;
};

}  // namespace setup::testing
