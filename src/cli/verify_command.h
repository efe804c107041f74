// setup-cli --verify: whether an installation holds the update of a medium, judged file by
// file from the plan of that update, as a package manager verifies what it installed. It
// changes nothing and reads no more than the plan does plus each target it compares.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/transcript.h"
#include "copy/planned_installation.h"
#include "platform/run_state.h"

namespace setup::cli {

// What a target of the plan holds, against what the update puts there.
enum class TargetState {
  Installed,  // the file holds the medium's bytes; a twin to delete is gone; the history
              // holds the release's line
  Missing,    // no file where the update puts one; the history lacks the release's line
  Different,  // a file with other bytes than the medium's
  Present,    // a twin the update deletes is still there
  NotReached  // the plan stops here: what follows cannot be judged
};

// One target the verification judged, with the plan's item that names it.
struct VerifiedTarget {
  const copy::PlanItem* item;
  TargetState state;
};

// Judges the targets of `items`, a plan of the update (PlannedInstallation::items): each file
// the copy table installs or deletes, where several items name the same target only the last
// (what a run leaves there); each history line appended; and the stop the plan ends with.
// Steps that leave nothing to compare (folders, keys, programs, skips) are left out. Reads the
// installation and the medium in `run`, changes nothing.
std::vector<VerifiedTarget> VerifyTargets(platform::RunState& run,
                                          const std::vector<copy::PlanItem>& items);

// The name of a state in the transcript: "installed", "missing", "different", "present",
// "not-reached".
const char* TargetStateName(TargetState state);

// Writes one line per target of `verified` to `out` under a heading that names `target_dir`,
// and the outcome; each target also goes to `transcript` as a `verify` event. Returns the
// exit status: kExitCompleted when every target holds the update, kExitNotInstalled when none
// does, kExitPartlyInstalled otherwise (cli/exit_status.h).
int ReportVerification(const std::vector<VerifiedTarget>& verified, const std::string& target_dir,
                       std::FILE* out, Transcript& transcript);

}  // namespace setup::cli
