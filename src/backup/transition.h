// Transitional: what the backup needs of the platform layer that the platform does not yet take
// a run for. Goes once the platform's link rule is asked with the run handed over.
#pragma once

#include <string>

#include "platform/run_state.h"

namespace setup::backup {

// Whether the link rule in force in `run` keeps the installer from following the link `path`
// (already resolved), whose owner is `owner` (installation_links.h).
bool LinkForbiddenInRun(platform::RunState& run, const std::string& path, unsigned owner);

}  // namespace setup::backup
