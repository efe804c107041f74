// Replacements put in place in groups, so that thousands of small files do not each wait for
// the disk.
//
// A replacement (replacement_file.h) must reach the disk before it is renamed over its target,
// or a power cut could leave a target that is neither the old file nor the whole new one.
// Flushing each file on its own, one after the other, costs a wait for the disk per file. While
// a run (run_state.h) has a ReplacementBatch, ReplacementFile::Commit of that run instead hands
// the finished temporary file to the batch. A thread of the batch flushes the waiting files, many
// at once, while the next ones are copied (background_sync.h); it flushes only our own files, so
// the run never waits for other programs' data. When a group is put in place, the batch waits for
// the flushes that cover it and only then renames each file over its target, in the order they were
// committed. So at every moment each target is either its old file or the whole new one.
//
// The waiting files are put in place
//   - when enough of them wait (a number of files or of bytes),
//   - before anything looks up a path that a waiting file is to take (paths.h resolves every
//     path through the folder index, which knows those names), so a later entry, a marker test
//     or the deletion of a twin sees every earlier file in place; only a new replacement of
//     the same target does not wait, it supersedes the waiting one (LookUpPathToReplace),
//     which is removed and, unless a flush has taken it already, never flushed,
//   - before the folder index is forgotten, and
//   - when the batch is finished, which then also flushes every folder whose entries the batch
//     changed (renames, new folders, deletions): every file is on disk before the run reports
//     success.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/background_sync.h"
#include "platform/folder_index.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::platform {

class Env;
struct RunState;

class ReplacementBatch {
 public:
  // Starts a batch of `run`, with a folder index for its lifetime, unless the run has one
  // running already; an inner batch then adds to the outer one. The replacements committed in
  // `run` go to it.
  // `while_waiting` is called about every 10 ms while the batch waits for the disk (see
  // BackgroundSync::WaitFor); it must not touch the installation. `flush_file` flushes a
  // waiting file (SyncFile in the run's environment, which an empty one stands for, but where a
  // test stands in for the disk). An inner batch keeps the outer one's.
  explicit ReplacementBatch(RunState& run, std::function<void()> while_waiting = {},
                            std::function<int(int fd)> flush_file = {});
  // Puts the waiting files in place and makes them durable, as Finish does, but swallows a
  // failure: it ends a batch that an error has already cut short.
  ~ReplacementBatch();
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  // Puts every waiting file in place and makes every change of the batch durable: the files,
  // their renames and the folders made meanwhile. Throws IoError when that fails; a file
  // whose flush failed is not put in place, and its old target stays.
  void Finish();

 private:
  RunState& run_;
  FolderIndexScope folder_index_;
  bool owner_ = false;
};

// The functions below act on the batch and the watcher of `run`.

// Puts every file waiting in the running batch in its place now (nothing without a batch).
// Throws IoError as Finish does, but does not wait for the renames to reach the disk.
void PutWaitingReplacementsInPlace(RunState& run);

// Puts every file waiting in the running batch in its place now, as
// PutWaitingReplacementsInPlace does, but never throws: a failure is kept, and thrown by the
// batch's next file or by Finish. For a question to the user, which may be asked where no
// exception may pass (a window's event handler): a person may take any time to answer, and
// meanwhile every file copied before the question is in place.
void PutWaitingReplacementsInPlaceBeforeAQuestion(RunState& run) noexcept;

// For ReplacementFile::Commit: hands the complete temporary file `temporary`, open (and locked)
// as `fd` and registered for removal on a signal in `slot` (interruption.h), to the running
// batch, to be renamed over `target` later in the folder of both, held as `folder`; `fd`,
// `folder`, `temporary` and `slot` are then the batch's and left empty (-1). Returns false, taking
// nothing, when there is no batch, the file is not registered, or the target's folder cannot be
// indexed; the caller then commits at once. Throws IoError when the batch, full with this file,
// fails to put its files in place.
bool HandToBatch(RunState& run, UniqueFd& fd, UniqueFd& folder, std::string& temporary, int& slot,
                 const std::string& target);

// The entries of `folder` changed (a file or folder was made, removed or renamed there): the
// running batch flushes the folder when it finishes, together with the others; without a batch
// it is flushed now. Best effort without a batch: the change itself has been made.
void FolderEntriesChanged(RunState& run, const std::string& folder);

// Has the running batch start, in the background, the writeback of `length` bytes from
// `offset` of the file being copied, open as `fd` (nothing without a batch): a large file is
// then on its way to the disk while it is copied. Only a hint.
void StartWriteback(RunState& run, int fd, off_t offset, off_t length);

// Something that must reach the disk before installed files take their targets' names, and
// that wants to know when they have: the backup's records of the files it keeps. While one is
// watching, every group of replacements that a batch puts in place, and every replacement put
// in place on its own (replacement_file.h), is announced before its first rename and after its
// last. Both calls come from the thread that commits the replacements.
class ReplacementWatcher {
 public:
  // Starts watching the replacements of `run`; one watcher at a time.
  explicit ReplacementWatcher(RunState& run);
  virtual ~ReplacementWatcher();
  ReplacementWatcher(const ReplacementWatcher&) = delete;
  ReplacementWatcher& operator=(const ReplacementWatcher&) = delete;

  // Before the renames of a group. Throws IoError to stop them: then no file of the group
  // takes its target, each temporary file is removed and the error goes to the committer.
  virtual void BeforeRenames() = 0;
  // After the renames of a group, also when BeforeRenames refused them: each of its files is
  // in place, or failed and was removed. Must not throw.
  virtual void AfterRenames() noexcept = 0;

 private:
  RunState& run_;
};

// For ReplacementFile: announce a replacement put in place on its own to the watcher (nothing
// without one). BeforeRenames throws what the watcher throws.
void BeforeReplacementRenames(RunState& run);
void AfterReplacementRenames(RunState& run) noexcept;

// True iff the file that is to take the name `target` waits in the running batch.
bool IsWaitingReplacement(RunState& run, const std::string& target);

// The most files a batch keeps waiting at once (fewer when the process may open few files).
inline constexpr std::size_t kMaxWaitingReplacements = 256;

}  // namespace setup::platform
