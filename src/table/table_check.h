// A check of the copy tables of an update medium for its author: reads every disk's Update.tab
// as the table loop of the mode would, and reports what would stop the update or make it do
// something other than the table seems to say. Changes nothing anywhere.
#pragma once

#include <string>
#include <vector>

#include "table/check_finding.h"
#include "table/update_table.h"

namespace setup::platform {
struct RunState;
}

namespace setup::table {

// One disk of a medium.
struct CheckedDisk {
  std::string directory;    // where its Update.tab and files lie
  std::string table_shown;  // how findings name its table, e.g. "Update.tab"
};

// Checks the tables of `disks`, the disks of one medium in their order, for `mode`. A table
// that cannot be opened or read, an entry whose source is missing on its disk, and an entry
// that would reach outside the disk or the installation are errors; the rest are warnings.
// The findings come disk by disk, each disk's in the order of its lines. Every table and file
// is looked up in `run`.
std::vector<Finding> CheckUpdateTables(platform::RunState& run, InstallMode mode,
                                       const std::vector<CheckedDisk>& disks);

}  // namespace setup::table
