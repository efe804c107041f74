// How setup-cli writes a plan of the update: one line per item for a person, one `plan` event
// per item for the transcript.
#pragma once

#include <string>

#include "cli/transcript.h"
#include "copy/planned_installation.h"

namespace setup::cli {

// The item as one line of the plan's list: the table line ("-" outside the table), the action,
// and what it works on, with its reason in brackets.
std::string PlanLine(const copy::PlanItem& item);

// The item as a `plan` event: line, action, source, target and reason always ("" where the
// item has none); "section", "key", "old" (null when the key was absent) and "new" for a key
// written; "text" for a line appended; "args" and "cwd" for a program started.
JsonLine PlanEvent(const copy::PlanItem& item);

}  // namespace setup::cli
