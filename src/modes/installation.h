// What every installation mode works with, how a mode ends, and the steps the modes share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/release_info.h"
#include "copy/progress_form.h"
#include "copy/target_installation.h"
#include "table/table_loop.h"

namespace setup::modes {

struct Installation {
  copy::TProgressForm& progress;
  // The installation's files: every read and change of them goes through it (target_dir is
  // only the folder's path).
  copy::TargetInstallation& files;
  std::string source_dir;  // SourceDir: the medium
  std::string target_dir;  // TargetDir: the installation, without a trailing delimiter
  const app::ReleaseInfo& info;
  std::string start_date;  // StartDate

  copy::Screen& screen() const { return progress.screen(); }
};

enum class InstallOutcome {
  Refused,    // the target is not a suitable installation; nothing was copied
  Completed,  // the update is installed and the program was told to end
  Cancelled,  // the run ended on Cancelled and the program was told to end
  Failed,     // a failure stopped the run; it was reported and the program stays open
};

// The message of a refused target for the server and Unix workstation updates.
std::string NoInstallationFound(std::string_view oem);

// Runs the mode's table loop with the progress window shown, then does what every mode does
// when the loop has ended: on Cancelled it tells the program to end; after a failure it hides
// the progress window; otherwise it hides it and shows the count in the status line. Returns
// the outcome when the run ends here, or nothing when the mode goes on to its completion.
std::optional<InstallOutcome> RunTable(const Installation& installation, table::InstallMode mode,
                                       std::string installed_edition);

// Makes `dir` the current directory, in which the follow-up programs start. Throws
// platform::IoError when that fails.
void ChangeDirectoryOrThrow(const Installation& installation, const std::string& dir);

// Starts a follow-up program without waiting for it.
void StartFollowUp(const Installation& installation, const std::string& program,
                   const std::vector<std::string>& args);

}  // namespace setup::modes
