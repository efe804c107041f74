// setup-cli --restore: puts an installation back as a backup of setup-cli --backup recorded it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/transcript.h"
#include "copy/screen.h"
#include "platform/env.h"

namespace setup::cli {

// Restores the installation `target_dir` from the backup `backup_dir`, in a run of its own on
// `env`. Tells what was done on
// `out`, and conflicts and failures on `err`, each line starting with "setup-cli: ". Returns
// the exit status: 0 restored (or nothing to undo); 3 a conflict, or a backup refused because
// it reaches outside or belongs to another installation (nothing was changed either way), or a
// failure (running the restore again completes it); 64 `backup_dir` holds no backup or
// `target_dir` is no folder. The outcome also goes to `transcript`, as one `restore` line.
int RunRestore(platform::Env& env, const std::string& backup_dir, const std::string& target_dir,
               std::FILE* out, std::FILE* err, Transcript& transcript);

// The transcript's line for the end of a restore, or of the put-back of an update that did not
// finish: `outcome` is restored, conflict (nothing was changed), failed (partly restored;
// running it again completes it) or unusable (no backup, or no installation, to restore;
// nothing was changed).
void WriteRestoreEvent(Transcript& transcript, const copy::PutBackReport& report);

// The files of the backup in `backup_dir` that a restore reads, which its transcript must not
// be.
std::vector<std::string> FilesReadByRestore(const std::string& backup_dir);

}  // namespace setup::cli
