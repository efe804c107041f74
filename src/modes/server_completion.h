// The end of a server update whose copy table ran through: the completion message, the
// records in Server.ini and the history file, and the follow-up programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "copy/target_installation.h"
#include "modes/installation.h"

namespace setup::modes {

// Completes the update and tells the program to end. `client_subdir` is "" when the product's
// runtime lies in TargetDir, else "\CLIENT\WORKSTATION". Throws platform::IoError when a write
// to Server.ini or the history file, or a change of directory, fails; what came before stays
// done and nothing after it runs.
void CompleteServerUpdate(const Installation& installation, copy::InstallationIni& server_ini,
                          const std::string& client_subdir);

// The words of a text that ends a program's command line, as the program would receive them:
// separated by blanks or tabs, none of them empty ("RW X" gives "RW" and "X", "" none).
std::vector<std::string> CommandLineWords(std::string_view text);

// The client level as stored after one more update: the stored value plus one in decimal,
// with a "0" in front of values below 10 (signed, so -1 gives "00" and -5 gives "0-4").
std::string NextClientLevel(std::int32_t stored);

}  // namespace setup::modes
