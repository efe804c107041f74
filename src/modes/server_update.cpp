#include "modes/server_update.h"

#include "copy/screen.h"
#include "modes/server_completion.h"
#include "platform/code_page.h"
#include "platform/paths.h"

namespace setup::modes {
namespace {

using copy::Buttons;
using copy::MessageKind;
using platform::JoinPath;

// True iff the installed CD level begins with the medium's `Datum`, counted in characters of
// the code page.
bool CdLevelFits(std::string_view installed, std::string_view datum) {
  const std::string installed_bytes = platform::Utf8ToCp1252(installed);
  const std::string datum_bytes = platform::Utf8ToCp1252(datum);
  return installed_bytes.substr(0, datum_bytes.size()) == datum_bytes;
}

}  // namespace

std::string VersionPrefix(std::string text) {
  // Positions count from 1, as the rule was first written down.
  const std::size_t first = text.find('.');
  std::size_t i = (first == std::string::npos ? 0 : first + 1) + 1;
  while (i < text.size() && text[i - 1] != '.') ++i;
  if (i <= text.size() && text[i - 1] == '.') text.erase(i - 1);
  return text;
}

InstallOutcome InstallServer(const Installation& installation) {
  copy::Screen& screen = installation.screen();
  const app::ReleaseInfo& info = installation.info;
  const std::string& target = installation.target_dir;
  copy::TargetInstallation& files = installation.files;
  auto refuse = [&screen, &files](MessageKind kind, const std::string& text) {
    screen.ShowMessage(kind, text, Buttons::Ok);
    // What the checks changed before (the history renamed, the workstation's Server.ini)
    // stays; a plan lists it, and the refusal after it.
    files.Stopped(text);
    return InstallOutcome::Refused;
  };

  copy::InstallationIni server_ini(files, JoinPath(target, "Server.ini"));
  if (server_ini.ReadString("Server", "Pfad", "ERROR") == "ERROR") {
    return refuse(MessageKind::Error, NoInstallationFound(info.OEM));
  }
  const std::string edition = server_ini.ReadString("Installation", "PALIX-VERSION", "ERROR");
  const std::string cd_level = server_ini.ReadString("Installation", "CD-VERSION", "ERROR");

  if (info.Titel == "UPDATE" && !CdLevelFits(cd_level, info.Datum)) {
    return refuse(MessageKind::Error,
                  "der Update paßt nicht zur installierten Version\rauf dem Rechner ist " +
                      cd_level + "\r" + "- die Diskette ist für" + VersionPrefix(info.Datum) +
                      ".X");
  }

  // The history of an installation whose server ran Unix becomes the server's history; an
  // existing LOG\Historie is never replaced.
  if (files.FileExists(JoinPath(target, "LOG\\UnixHistorie"))) {
    files.RenameFile(JoinPath(target, "LOG\\UnixHistorie"), JoinPath(target, "LOG\\Historie"));
  }
  if (!files.FileExists(JoinPath(target, "Historie")) &&
      !files.FileExists(JoinPath(target, "LOG\\Historie"))) {
    return refuse(MessageKind::Error,
                  "An der angegebenen Position wurde keine Historien-Datei gefunden.\r"
                  "Geben Sie bitte das Server-Verzeichnis an");
  }

  const std::string client_subdir =
      files.FileExists(JoinPath(target, "ZEXEC32.EXE")) ? "" : "\\CLIENT\\WORKSTATION";
  if ((info.QM80UPD == "Ja" || info.KVMODUL == "Ja") && !client_subdir.empty()) {
    // The workstation gets the settings as they stood before the update, and only once.
    files.CopyFileIfAbsent(JoinPath(target, "Server.ini"),
                           JoinPath(target, client_subdir + "\\Server.ini"));
  }

  if (info.DB == "Ja" && files.FileExists(JoinPath(target, "tyra\\interfac"))) {
    return refuse(MessageKind::Information, "Dieser Update ist nur für Datenbanken erforderlich.");
  }

  if (auto ended = RunTable(installation, table::InstallMode::Server, edition)) return *ended;
  CompleteServerUpdate(installation, server_ini, client_subdir);
  return InstallOutcome::Completed;
}

}  // namespace setup::modes
