// The exit status of an update, the same for setup-cli's run and the desktop helper's.
#pragma once

#include "app/form1.h"
#include "modes/installation.h"

namespace setup::cli {

// The status of the update that OK ran on `form` to `outcome`: 128 + N when a signal N stopped
// it; a failure when its backup could not be closed (said on standard error: the journal still
// describes every change, and --restore closes the backup itself); else the outcome's.
int UpdateStatus(const app::TForm1& form, modes::InstallOutcome outcome);

}  // namespace setup::cli
