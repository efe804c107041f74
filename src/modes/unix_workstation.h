// The Unix workstation update: the PC workstation directory of an installation whose server
// runs Unix. It only copies.
#pragma once

#include "modes/installation.h"

namespace setup::modes {

InstallOutcome InstallUnixWorkstation(const Installation& installation);

}  // namespace setup::modes
