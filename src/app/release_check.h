// A check of the release description Patch.Ini for the medium's author: keys the program
// never reads and values it will not take as the author probably meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "table/check_finding.h"

namespace setup::platform {
struct RunState;
}

namespace setup::app {

// Checks source_dir + "/Patch.Ini" (found without regard to case); findings name the file
// `shown`. Every finding is a warning, since the program takes any text: a missing file, a
// key outside the first section [Info] or in a second one, an unknown key, a key given twice
// (only the first counts), a line that is neither section nor key, and a key compared with
// "Ja" whose value is neither "Ja" nor "Nein" (the comparison is exact, so "ja" is not "Ja").
// The findings come in the order of the lines. The file is looked up and read in `run`.
std::vector<table::Finding> CheckReleaseDescription(platform::RunState& run,
                                                    std::string_view source_dir,
                                                    const std::string& shown);

}  // namespace setup::app
