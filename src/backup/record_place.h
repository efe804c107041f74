// Where an update that must be whole or nothing keeps its record when no backup folder is
// given, and how the next start finds the record of an update that did not finish.
//
// The record is a backup (journal and kept versions) in a folder beside the installation, in
// its parent folder: on the installation's file system, so that a replaced file is kept as a
// hard link and costs no copy (unless the installation is the root of a file system of its
// own; its files are then copied); outside the installation, so that no update or restore
// touches it and nothing is left inside; and named after the installation, so that whoever
// starts next finds it from the installation's folder alone. With --backup the record is that
// backup folder, and the place holds a link to it. The record is removed when the update has
// finished; while it is there, the update it records has not.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/run_state.h"

namespace setup::backup {

// The record's place for the installation `target_dir` (a whole path, however it is spelled:
// the place is that of the folder it names). Empty when the installation has no parent folder
// (it is "/").
std::string RecordPlaceOf(platform::Env& env, const std::string& target_dir);

// An update that did not finish: the backup folder that records it, and when it last wrote
// to its record (the short date and the time, as the user's locale writes them).
struct UnfinishedUpdate {
  std::string backup_dir;
  std::string when;
};

// The unfinished update of the installation `target_dir`, or nothing. What removals of records
// that a kill or a power cut cut short left is removed first. Throws BackupError when something
// that is not a record of ours lies at the place (a file, or a folder or link that another user
// made or can change), and platform::IoError when the place cannot be examined.
std::optional<UnfinishedUpdate> FindUnfinishedUpdate(platform::Env& env,
                                                     const std::string& target_dir);

// Makes `place` a link to the backup folder `backup_dir` of --backup, durably, so that the next
// start finds the record there. Throws platform::IoError.
void LinkRecordPlace(platform::RunState& run, const std::string& place,
                     const std::string& backup_dir);

// Removes the record at `place` durably: a folder is renamed out of the way in one step, so that
// no later start takes any part of it for an unfinished update, and its files are then removed
// by a program started for it, which the caller does not wait for; a link is removed (the
// backup folder it names stays). Throws platform::IoError.
void RemoveRecord(platform::RunState& run, const std::string& place);

}  // namespace setup::backup
