// Lets GoogleTest print the findings of a medium check as the author would see them.
#pragma once

#include <ostream>

#include "table/check_finding.h"

namespace setup::table {

inline void PrintTo(const Finding& finding, std::ostream* out) { *out << FindingLine(finding); }

}  // namespace setup::table
