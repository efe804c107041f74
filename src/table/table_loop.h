// The table loop of an installation mode: reads Update.tab from the medium and installs every
// entry into the installation, following the mode's rules.
#pragma once

#include <string>

#include "copy/progress_form.h"
#include "copy/target_installation.h"
#include "table/update_table.h"

namespace setup::table {

// What one run of the table loop works on and what it reports back.
struct TableRun {
  InstallMode mode = InstallMode::Server;
  std::string source_dir;  // SourceDir: the medium's disk being read
  std::string target_dir;  // TargetDir: the installation
  // InstalledEdition: "16-Bit", "32-Bit" or another text; the Root16/Root32 rules read it.
  std::string installed_edition;
  int copied_count = 0;  // CopiedCount: files InstallFile reported as installed
};

enum class TableOutcome {
  Finished,   // the end of the table was reached
  Cancelled,  // Cancelled is 1: the user cancelled, a source was missing, an entry was refused
              // or no further disk could be had
  Failed,     // the table could not be opened or read, or a transfer failed; it was reported
};

// Runs the loop with the progress window already shown; every read and change of the
// installation goes through `installation`. At a medium change the user is asked
// for the next disk, the screen tells where it is (Screen::NextDisk), and that disk's table is
// read from its start, with run.source_dir set to it; when no further disk can be had, the loop
// ends on Cancelled. An entry whose source would lie outside SourceDir,
// or whose target outside TargetDir, is refused with a message and ends the loop on Cancelled
// before anything is created for it. Failures of the table file and input/output errors during
// a transfer are shown (the latter as the default error report) and end the loop as Failed.
TableOutcome ProcessUpdateTable(copy::TProgressForm& progress,
                                copy::TargetInstallation& installation, TableRun& run);

}  // namespace setup::table
