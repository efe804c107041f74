// The installations that the tests of whole updates lay out: the files a server update checks
// for, and the installation that the backup tests update and restore.
#pragma once

#include <string>

namespace setup::testing {

// The Server.ini of an installation that passes the server update's checks, with
// `installation_keys` (lines ended by CR LF) in its section [Installation].
std::string ServerIni(const std::string& installation_keys = "");

// A history file as an earlier update left it: one line and the end mark Ctrl-Z.
inline constexpr char kHistory[] = "Anpassung von 5.1 Erst am 01.10.2026\r\n\x1A";

// Writes into the folder `root` a server installation that passes every check: Server.ini with
// `installation_keys` and the history LOG/Historie.
void LayOutServerInstallation(const std::string& root, const std::string& installation_keys);

// Writes into the folder `root` the installation that the backup tests update: Server.ini with
// Clientlevel 04, the Unix history LOG/UnixHistorie (which the update renames), a program
// PROG.DLL with permission bits 0640, a help file HELP.TXT at the top (a twin of DOKU's, which
// the update deletes), and the empty folders DOKU and CLIENT/WORKSTATION.
void LayOutInstallationToBackUp(const std::string& root);

}  // namespace setup::testing
