// The server update: the checks of the chosen directory, the copy table, and the completion
// that records the update and starts the product's follow-up programs.
#pragma once

#include <string>
#include <string_view>

#include "modes/installation.h"

namespace setup::modes {

// Runs the server update on `installation`. Throws platform::IoError when a write to
// Server.ini or the history file, or a change of directory, fails in the completion.
InstallOutcome InstallServer(const Installation& installation);

// The version text before its second full stop ("5.10.03" gives "5.10"); a text with fewer
// than two full stops comes back unchanged, and so does one whose second stop is its end
// ("5." stays "5.", but "5.1." gives "5.1").
std::string VersionPrefix(std::string text);

}  // namespace setup::modes
