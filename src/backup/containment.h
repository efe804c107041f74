// What a backup may name. A backup's journal and manifest are files anybody who can write the
// backup folder can change, and --restore runs as root: every path they name is checked before
// anything changes, so that no backup makes the restore write, delete or rename anything
// outside the installation it was made from, or read a kept version from outside the backup.
#pragma once

#include <string>
#include <vector>

#include "backup/manifest.h"
#include "platform/run_state.h"

namespace setup::backup {

// True iff `relative` is a path that a backup may name: a plain relative path inside the
// installation as the installer judges table paths, left as it is by that judgement (no "..",
// no "." or empty component, no "\", no absolute path, no control byte). Refusals judges
// every path of a manifest by it first; it needs nothing but the path.
bool IsPlainRelativePath(const std::string& relative);

// Why the backup in `backup_dir`, described by `manifest`, must not be restored into
// `target_dir` (a whole path), one German line per reason; none when it may. It is refused
//   - when it was made from another installation: its recorded installation is not the folder
//     `target_dir` (the same folder, however it is spelled),
//   - for an entry whose path is not a plain relative path inside the installation as the
//     installer judges table paths (no "..", no "\", no absolute path, no control byte),
//     or that leads through a symbolic link to a place outside the installation, now or in
//     the tree as the restore will leave it,
//   - for an entry whose path leads through a link that the restore itself puts back,
//     replaces or removes (where it lands would depend on the order of the changes),
//   - for a kept version that is not a file of the backup's own folder of kept versions, or
//     whose file has a name outside the backup (a hard link to a file elsewhere): names that
//     other kept versions and the installation's paths of the backup give it are its own,
//   - for a symbolic link to be put back that would point outside the installation, by its
//     text or, followed through the links of the tree as the restore will leave it, in fact.
// The links that may lead out of the installation are judged by the link rule of the
// installation, put in force in `run` while this judges.
std::vector<std::string> Refusals(platform::RunState& run, const Manifest& manifest,
                                  const std::string& backup_dir, const std::string& target_dir);

}  // namespace setup::backup
