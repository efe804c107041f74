// Records in a backup folder, before each change an update makes to an installation, what
// undoes that change, so that setup-cli --restore can put the installation back as it was.
//
// A file that a change replaces by a rename or deletes is kept as a hard link to the old file,
// made before the change: no byte is copied, and the old content stays as it was because the
// update never writes into it again. Where no link can be made (another file system, one
// without hard links) it is copied. A file that is changed in place or moved on (the history,
// Server.ini, the renamed history) is copied; those are small. A symbolic link is recorded as
// the link it is.
//
// Records are written to the journal before the change they announce begins, and reach the
// disk together when MakeDurable is called: before the change they cover takes effect (for
// installed files, once before each group of renames of the replacement batch), so the backup of a
// cancelled, failed or killed run is usable as well.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backup/journal.h"
#include "platform/env.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::backup {

class BackupRecorder {
 public:
  // How the version of a file that a change will replace is kept.
  enum class Keep {
    Link,  // the change replaces the file by a rename or deletes it: a hard link
    Copy,  // the change writes into the file or moves it on: a copy
  };

  // Starts the backup of the installation `target_dir` (a whole path) in `dir`, which is made
  // when it does not exist. Returns the recorder, or the German text that says why `dir` cannot
  // take the backup: it is not an empty folder, it lies inside the installation, it cannot be
  // made, it belongs to another user than the one running the update (or root), or others may
  // write it. The backup's files are made only where no name is there yet, never through a
  // link.
  //
  // The recorder is made before the update's run and keeps `env`, on which it writes its
  // journal; it looks at `dir` in a run of its own. Each later call is handed the run of the
  // update, in which it looks up the paths and sees the replacement batch of that run.
  static std::variant<std::unique_ptr<BackupRecorder>, std::string> Start(
      platform::Env& env, const std::string& dir, const std::string& target_dir);
  BackupRecorder(const BackupRecorder&) = delete;
  BackupRecorder& operator=(const BackupRecorder&) = delete;

  // Before `folder` is made with its missing parents: records each missing one. Throws
  // platform::IoError; the folder must not be made then.
  void BeforeFolder(platform::RunState& run, const std::string& folder);

  // Before the file `path` is changed (`change` names the change for people reading the
  // backup: "install", "delete", "rename", "copy", "write-key", "append"): records the change
  // and, on the first change of the path, what it holds now, keeping a file's version as
  // `keep` says. Folders above it that are missing are recorded as made by the change.
  // Throws platform::IoError; the change must not be made then.
  void BeforeFile(platform::RunState& run, std::string_view change, const std::string& path,
                  Keep keep);

  // Makes every record and kept version so far durable (nothing when there is nothing new).
  // Throws platform::IoError; the changes recorded since the last call must not be made then.
  void MakeDurable(platform::RunState& run);

  // After changes announced since the last call were carried out, or refused, or failed:
  // records what each of their paths holds now (a file with its fingerprint, and its digest
  // when it is small). A path whose installed file still waits in the replacement batch is
  // left for a later call. Throws platform::IoError.
  void Confirm(platform::RunState& run);

  // Confirms only the paths whose installed files the replacement batch has put in place since,
  // not the changes announced since the last call, which may still be in hand. Throws
  // platform::IoError.
  void ConfirmPlaced(platform::RunState& run);

  // Closes the backup: writes its manifest. Throws platform::IoError or BackupError.
  void Close(platform::RunState& run);

  const std::string& dir() const { return dir_; }

 private:
  // The recorder of `dir` for `target_dir`, whose spellings are looked up in `run`.
  BackupRecorder(platform::RunState& run, std::string dir, std::string target_dir);

  // `path` relative to the installation; nothing when it is not inside it.
  std::optional<std::string> RelativeIfInside(const std::string& path) const;
  // `path` relative to the installation. Throws platform::IoError for a path outside it.
  std::string Relative(const std::string& path) const;
  // Records the missing folders from the installation down to `folder` (not yet durable).
  void RecordMissingFolders(platform::RunState& run, const std::string& folder);
  // Adds a record to those not yet written.
  void Append(const JournalRecord& record);
  // Throws platform::InputTooLarge when one more change (of a path not covered yet, when
  // `new_path`) would give a backup larger than a restore reads (input_limits.h): every backup
  // made can be restored, and a whole-or-none run so stopped is put back. Else counts it.
  void CountChange(bool new_path);
  // Writes the records not yet written to the journal (not yet durable).
  void Write();

  platform::Env& env_;  // the journal's
  std::string dir_;
  std::string target_dir_;
  std::vector<std::string> target_spellings_;  // the installation's path as changes name it
  platform::UniqueFd journal_;
  std::set<std::string> covered_;  // paths whose state before the update is recorded
  std::size_t changes_ = 0;        // change records in the journal
  // Confirms `path`: records what it holds now.
  void ConfirmPath(platform::RunState& run, const std::string& path);

  std::vector<std::string> pending_;  // paths announced and not yet confirmed
  std::deque<std::string> waiting_;   // confirmed once their installed files are in place
  int stored_count_ = 0;
  // What MakeDurable has to flush: the journal, the folder of the kept versions, and kept
  // copies written since.
  std::string unwritten_;  // records made since the last write
  bool journal_written_ = false;
  bool store_changed_ = false;
  std::vector<std::string> unsynced_copies_;
};

}  // namespace setup::backup
