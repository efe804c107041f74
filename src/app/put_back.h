// Putting an installation back after an update that did not finish, as the user is told of it:
// the restore of the update's record, a message box that says how it went, and the report for
// the screen (setup-cli writes it to its transcript).
#pragma once

#include <string>
#include <string_view>

#include "copy/screen.h"
#include "platform/run_state.h"

namespace setup::app {

// Puts the installation `target_dir` back, in `run`, as the record in `backup_dir` says. When it is
// back (or nothing was to undo), an information box says `done` followed by ": N Dateien
// zurückgeschrieben, M Dateien und Verzeichnisse entfernt." and the function returns true.
// Otherwise an error box says `failed`, then each path it could not put back or the error, and
// that the next start tries again; it returns false and the record must stay. Throws nothing
// for a restore that fails.
bool PutBack(platform::RunState& run, copy::Screen& screen, const std::string& backup_dir,
             const std::string& target_dir, std::string_view done, std::string_view failed);

}  // namespace setup::app
