// The exit statuses of setup-cli, as scripts and the tests rely on them (README and --help
// list them for the user).
#pragma once

#include "modes/installation.h"

namespace setup::cli {

// The installation finished; or --info, --plan, --check without errors, a restore.
inline constexpr int kExitCompleted = 0;
// The target was refused (nothing was copied); or --check found errors.
inline constexpr int kExitRefused = 1;
// The run ended on Cancelled: what was copied stays, no completion ran.
inline constexpr int kExitCancelled = 2;
// A failure stopped the run; or a restore met a conflict or failed part way.
inline constexpr int kExitFailed = 3;
// --verify: the installation holds none of the update's files (nor its history line).
inline constexpr int kExitNotInstalled = 4;
// --verify: the installation holds some of the update's files, not all.
inline constexpr int kExitPartlyInstalled = 5;
// Added to the status of a run (0 to 5) whose transcript could not be written whole: the run
// went on, but its record ends early (the first failed write is named on standard error).
inline constexpr int kExitTranscriptIncomplete = 16;
// The command line cannot be used, or what it names cannot be (a backup folder, a transcript).
inline constexpr int kExitUsage = 64;
// A signal N ends the run with 128 + N (platform/interruption.h).

// The status of an update that ended as `outcome`.
inline int ExitStatus(modes::InstallOutcome outcome) {
  switch (outcome) {
    case modes::InstallOutcome::Completed:
      return kExitCompleted;
    case modes::InstallOutcome::Refused:
      return kExitRefused;
    case modes::InstallOutcome::Cancelled:
      return kExitCancelled;
    case modes::InstallOutcome::Failed:
      return kExitFailed;
  }
  return kExitFailed;
}

}  // namespace setup::cli
