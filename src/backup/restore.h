// Puts an installation back as it was before an update that setup-cli --backup recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/run_state.h"

namespace setup::backup {

struct RestoreReport {
  // One German line per path that was changed since the update (or whose kept version is no
  // longer what the backup recorded). When there is any, nothing was changed.
  std::vector<std::string> conflicts;
  // Folders the update made that stay because they hold files that are not the update's (the
  // follow-up programs' own files, for example).
  std::vector<std::string> folders_left;
  int files_put_back = 0;  // replaced, deleted and changed files back with their old content
  int removed = 0;         // files and folders the update made, removed
};

// Puts the installation `target_dir` back as the backup in `backup_dir` recorded it before the
// update: every replaced, deleted or changed file back with its content and permission bits
// (and its owner, for root), every file and folder the update made removed. First every path
// is checked: a file the update wrote that has been changed or deleted since, or a file made
// where the update deleted one, makes the restore change nothing and report the conflict (a
// path that already holds what the restore would put there is none). Each file is put back
// atomically (a temporary file beside it, renamed over it) and durably, and paths that are back
// already are left as they are, so a restore that was interrupted completes when run again. A
// backup whose run was killed is closed first: its manifest is written from the journal. Throws
// BackupError when `backup_dir` holds no usable backup, platform::IoError when a change fails.
//
// Nothing at all is changed, and `conflicts` says why, for a backup that names a place outside
// the installation or a kept version outside the backup, or that was made from another
// installation (containment.h). A backup whose run was killed before its first record has
// nothing to undo, also one left as an empty folder by a run stopped before its journal.
//
// Every change is made in its folder as reached from the installation folder, name by name, under
// the link rule (installation_links.h, held_folder.h): a folder swapped for a link of another
// user after the paths were judged makes the change fail (IoError, EACCES) and leads nothing
// outside. `before_changes`, when given, is called between the judging and the first change
// (for a test that swaps a name there).
//
// The restore makes its changes in `run`: the link rule it puts in force, and the folders it
// holds, are that run's.
RestoreReport Restore(platform::RunState& run, const std::string& backup_dir,
                      const std::string& target_dir,
                      const std::function<void()>& before_changes = {});

}  // namespace setup::backup
