/*
 * Writes small installations to disk for tests to update, with the files going through WriteFile,
 * which creates the folders they need.
 */
#include "testing/server_installation.h"

#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace setup::testing {

std::string ServerIni(const std::string& installation_keys) {
  // [Installation] comes last so that the appended keys fall into it.
  return "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\n" + installation_keys;
}

void LayOutServerInstallation(const std::string& root, const std::string& installation_keys) {
  WriteFile(root + "/Server.ini", ServerIni(installation_keys));
  WriteFile(root + "/LOG/Historie", kHistory);
}

void LayOutInstallationToBackUp(const std::string& root) {
  WriteFile(root + "/Server.ini", ServerIni("Clientlevel=04\r\n"));
  WriteFile(root + "/LOG/UnixHistorie", kHistory);
  // Under umask 022 a new file would get 0644, so the 0640 set next shows whether the bits were
  // kept.
  WriteFile(root + "/PROG.DLL", std::string(3000, 'p'));
  ::chmod((root + "/PROG.DLL").c_str(), 0640);
  WriteFile(root + "/HELP.TXT", "alte Hilfe");
  std::filesystem::create_directories(root + "/DOKU");
  std::filesystem::create_directories(root + "/CLIENT/WORKSTATION");
}

}  // namespace setup::testing
