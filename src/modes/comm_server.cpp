/*
 * Finds out which edition of the communications server is installed and runs the update table for
 * it. The edition goes to RunTable as the installed edition, and a target without a marker is
 * refused before the progress window is shown.
 */
#include "modes/comm_server.h"

#include "copy/screen.h"
#include "platform/paths.h"

namespace setup::modes {

std::string DetectCommServerEdition(copy::TargetInstallation& installation,
                                    std::string_view target_dir) {
  // The order decides when several markers exist: with both qkcomsrv.exe and lxcom16.dll present
  // the answer is "32-Bit".
  static const struct {
    const char* marker;
    const char* edition;
  } kMarkers[] = {
      {"qkcomsrv.exe", "32-Bit"},
      {"lxcom32.dll", "32-Bit"},
      {"lxcom16.dll", "16-Bit"},
  };
  for (const auto& m : kMarkers) {
    if (installation.FileExists(platform::JoinPath(target_dir, m.marker))) return m.edition;
  }
  return "unbekannt";
}

InstallOutcome InstallCommServer(const Installation& installation) {
  copy::Screen& screen = installation.screen();
  const std::string edition = DetectCommServerEdition(installation.files, installation.target_dir);
  // This text must stay the same as the fallback that DetectCommServerEdition returns.
  if (edition == "unbekannt") {
    screen.ShowMessage(copy::MessageKind::Error,
                       "An der angegebenen Position wurde kein Kommunikations-Server gefunden.",
                       copy::Buttons::Ok);
    return InstallOutcome::Refused;
  }
  // Like the other modes, this one hides the progress window before its final message.
  if (auto ended = RunTable(installation, table::InstallMode::CommServer, edition)) return *ended;
  screen.ShowMessage(copy::MessageKind::Information,
                     "Der Kommunikations-Server Update ist beendet!", copy::Buttons::Ok);
  // Reached after a full run; for a cancelled one RunTable has already requested the end.
  screen.RequestEnd();
  return InstallOutcome::Completed;
}

}  // namespace setup::modes
