// A new version of a file, written beside it and put in its place only once complete, so that
// a reader sees either the old or the whole new content and a failure leaves the old file as
// it was (the installed files and Server.ini are replaced this way).
//
// The temporary file is named "." + the target's name + "~setuptmp~" + six letters or digits.
// Nothing of it is left behind: a failure or a signal (interruption.h) removes it, and what a
// killed run or a power cut left, the next replacement in that folder removes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace setup::platform {

class Env;
struct RunState;

class ReplacementFile {
 public:
  // A replacement made in `run`.
  explicit ReplacementFile(RunState& run) : run_(&run) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~ReplacementFile();

  // Creates an empty temporary file in the folder of `target` (already resolved), held as
  // held_folder.h says, and locks it, so that the clean-up of another run leaves it alone while it
  // is written. The first replacement in a folder in the run first removes the stale temporary
  // files there (RemoveStaleTemporaryFiles). Returns false with errno set when
  // it cannot be made.
  bool Create(const std::string& target);

  // The temporary file, open for writing.
  int fd() const { return fd_.get(); }

  // Whether the permission bits must be given: a file of our own whose bits are recorded
  // elsewhere (the backup's) goes in place without them on a file system that has none (FAT).
  enum class ModeBits { Required, WhereKept };

  // Flushes the temporary file to disk, gives it the permission bits `mode`, renames it over
  // the target and flushes the folder, so that the new file survives a power cut. Throws
  // IoError on failure: when giving the bits (unless only WhereKept), flushing or the rename
  // failed, the target is unchanged; when only flushing the folder failed, the target is new
  // but may not survive a power cut.
  void Commit(mode_t mode, ModeBits bits = ModeBits::Required);

  // Commit, but only where the target has no entry yet: returns false, leaving whatever is
  // there and removing the temporary file, when the target exists (of any kind, a dangling
  // symbolic link too). Never handed to a batch.
  bool CommitIfAbsent(mode_t mode);

  // Closes the unfinished temporary file; the destructor removes it. Throws IoError when the
  // close fails.
  void Discard();

 private:
  // Gives the flushed temporary file the target's name by `place` (false with errno set when it
  // failed), announced to the batch's watcher as a group of its own, and then Placed. Returns
  // false, with errno set, when `place` failed.
  bool PutInPlace(RunState& run,
                  bool (*place)(Env& env, int dir, const std::string& from, const std::string& to));

  // The temporary file now has the target's name: no longer ours to remove, and its folder is
  // flushed so that the new name survives a power cut.
  void Placed(RunState& run);

  RunState* run_ = nullptr;
  std::string target_;
  std::string path_;  // the temporary file; empty once committed
  UniqueFd folder_;   // the folder of both, held (held_folder.h): every change is made in it
  UniqueFd fd_;
  int slot_ = -1;  // its registration for removal on a signal
};

// True iff `name` has the form of our temporary files: "." NAME "~setuptmp~" and six ASCII
// letters or digits.
bool IsTemporaryFileName(std::string_view name);

// NAME, the name of the target, when `name` has the form of our temporary files; else nothing.
std::optional<std::string_view> TargetOfTemporaryFile(std::string_view name);

// The temporary name of that form for the target `name`, with the fixed six letters or digits
// `tag` instead of random ones: for a tool that must find its own file again by name.
std::string TemporaryFileName(std::string_view name, std::string_view tag);

// Removes from `folder` every temporary file of ours that no replacement is writing any more:
// what a killed run or a power cut left. A temporary file that a running replacement (of this
// or another process) holds is left alone, and so is anything of such a name that is not a
// regular file.
void RemoveStaleTemporaryFiles(RunState& run, const std::string& folder);
// The same in the folder open as `dir`, whose path `folder` is (for the folder index); with
// `beside`, only the temporary files of the targets whose names it accepts.
void RemoveStaleTemporaryFilesIn(
    RunState& run, const std::string& folder, int dir,
    const std::function<bool(std::string_view target)>& beside = nullptr);

}  // namespace setup::platform
