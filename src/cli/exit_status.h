// The exit statuses of setup-cli, as scripts and the tests rely on them (README and --help
// list them for the user).
#pragma once

namespace setup::cli {

// The installation finished; or --info, --plan, --check without errors, a restore.
inline constexpr int kExitCompleted = 0;
// The target was refused (nothing was copied); or --check found errors.
inline constexpr int kExitRefused = 1;
// The run ended on Cancelled: what was copied stays, no completion ran.
inline constexpr int kExitCancelled = 2;
// A failure stopped the run; or a restore met a conflict or failed part way.
inline constexpr int kExitFailed = 3;
// Added to the status of a run (0 to 3) whose transcript could not be written whole: the run
// went on, but its record ends early (the first failed write is named on standard error).
inline constexpr int kExitTranscriptIncomplete = 16;
// The command line cannot be used, or what it names cannot be (a backup folder, a transcript).
inline constexpr int kExitUsage = 64;
// A signal N ends the run with 128 + N (platform/interruption.h).

}  // namespace setup::cli
