/*
 * Turns a finished update into one exit status; the first check that applies decides it.
 */
#include "cli/update_status.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "platform/interruption.h"

namespace setup::cli {

int UpdateStatus(const app::TForm1& form, modes::InstallOutcome outcome) {
  // Tested first, so SIGINT (2) gives 130 even when the backup also stayed open, and that message
  // is then not printed.
  if (const int signal = platform::SignalThatStoppedTheRun(); signal != 0) return 128 + signal;
  if (const auto& not_closed = form.BackupNotClosed()) {
    std::fprintf(stderr, "setup-cli: die Sicherung konnte nicht abgeschlossen werden: %s\n",
                 not_closed->c_str());
    return kExitFailed;
  }
  return ExitStatus(outcome);
}

}  // namespace setup::cli
