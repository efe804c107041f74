/*
 * Updates a PC workstation directory: it refuses a target without the marker file, lets RunTable
 * do the copying, and reports completion before asking the screen to end.
 */
#include "modes/unix_workstation.h"

#include "copy/screen.h"
#include "platform/paths.h"

namespace setup::modes {

InstallOutcome InstallUnixWorkstation(const Installation& installation) {
  copy::Screen& screen = installation.screen();
  const app::ReleaseInfo& info = installation.info;
  screen.SetCaption(info.OEM + " " + info.Titel);
  if (!installation.files.FileExists(platform::JoinPath(installation.target_dir, "zozazu.exe"))) {
    screen.ShowMessage(copy::MessageKind::Error, NoInstallationFound(info.OEM), copy::Buttons::Ok);
    return InstallOutcome::Refused;
  }
  // A value from RunTable is the final outcome, so neither the completion message nor the end
  // request follows.
  if (auto ended = RunTable(installation, table::InstallMode::UnixWorkstation, "")) return *ended;
  screen.ShowMessage(copy::MessageKind::Information, "Unix-Workstation Installation beendet!",
                     copy::Buttons::Ok);
  screen.RequestEnd();
  return InstallOutcome::Completed;
}

}  // namespace setup::modes
