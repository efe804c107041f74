// The communications-server update: detects the installation's 16/32-bit edition and copies.
#pragma once

#include <string>
#include <string_view>

#include "modes/installation.h"

namespace setup::modes {

// The edition of the communications server in `target_dir` of `installation`, from the first
// marker file found: qkcomsrv.exe or lxcom32.dll give "32-Bit", lxcom16.dll "16-Bit"; none gives
// "unbekannt".
std::string DetectCommServerEdition(copy::TargetInstallation& installation,
                                    std::string_view target_dir);

InstallOutcome InstallCommServer(const Installation& installation);

}  // namespace setup::modes
