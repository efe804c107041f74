// How setup-cli writes a plan of the update: one line per item for a person, one `plan` event
// per item for the transcript.
#pragma once

#include <cstdio>
#include <string>

#include "cli/transcript.h"
#include "copy/planned_installation.h"

namespace setup::cli {

// Lists every item of `plan` for a person on `out`, under a heading that names `target_dir`,
// and writes each as a `plan` event to `transcript`.
void ReportPlan(const copy::PlannedInstallation& plan, const std::string& target_dir,
                std::FILE* out, Transcript& transcript);

// The item as one line of the plan's list: the table line ("-" outside the table), the action,
// and what it works on, with its reason in brackets.
std::string PlanLine(const copy::PlanItem& item);

// The item as a `plan` event: line, action, source, target and reason always ("" where the
// item has none); "section", "key", "old" (null when the key was absent) and "new" for a key
// written; "text" for a line appended; "args" and "cwd" for a program started.
JsonLine PlanEvent(const copy::PlanItem& item);

}  // namespace setup::cli
