// The check of a whole update medium for its author, as `setup-cli --check` runs it: the
// release description and the copy table of every disk, read as an installation would read
// them. Changes nothing anywhere.
#pragma once

#include <string>
#include <vector>

#include "table/check_finding.h"

namespace setup::platform {
struct RunState;
}

namespace setup::app {

// One disk of the medium.
struct MediumDisk {
  std::string directory;  // where its files lie
  std::string name;       // how the author named it, e.g. on the command line
};

// Checks the medium whose disks are `disks` (at least one), in their order: Patch.Ini on the
// first disk, which is SourceDir, and then the copy tables in the mode it selects. Findings name
// the file alone ("Patch.Ini", "Update.tab") for a single disk and put the disk's name in
// front ("disk2/Update.tab") when there are several. The findings of Patch.Ini come first.
// The check is the run `run`: every file of the medium is looked up in it.
std::vector<table::Finding> CheckMedium(platform::RunState& run,
                                        const std::vector<MediumDisk>& disks);

}  // namespace setup::app
