// Installing one file of the copy table: the gauge's preparation, the folder, the name in the
// progress window, the block copy with its retry question.
#pragma once

#include <string>
#include <string_view>

#include "copy/progress_form.h"
#include "copy/target_installation.h"

namespace setup::copy {

// Block size of the copy; pending messages are delivered after every block, so Abbrechen
// answers within one block.
inline constexpr std::size_t kBlockSize = 2048;

// Records the size of the file at `path` as MaxByte (0 for a folder or a path that has no
// entry), looked up in `run`, and sets CurByte to 0. Nothing is shown.
void PrepareGauge(platform::RunState& run, TProgressForm& progress, std::string_view path);

// Installs `source` as `target` into `installation`, making the target's folder first (both
// changes go through `installation`; the file as cpyfile copies it). The source is looked up
// in the installation's run. Returns true iff the file was installed, the source is a folder,
// or a cancellation cut the copy short after a block written in full (the target then keeps
// its old content). Returns false when the file was not installed; Cancelled then says whether
// the installation is to end. After a failed copy the user is asked whether to cancel; any
// answer but Yes repeats the copy.
// Throws platform::IoError when a read, write or close fails during the transfer.
bool InstallFile(TProgressForm& progress, TargetInstallation& installation,
                 const std::string& source, const std::string& target);

// Copies `source` to `target`, both looked up in `run`, in blocks of kBlockSize, advancing the
// gauge and delivering pending messages after each, and stopping early when Cancelled becomes 1.
// The bytes go to a temporary file beside the target that replaces it only once the copy is
// complete, so an incomplete copy leaves the old target exactly as it was. Returns true iff the
// last block was written in full and the source did not change size while it was read (a source
// that did is a failed copy). A source that is not a regular file cannot be opened. Throws
// platform::IoError when a read, write or close fails during the transfer.
bool cpyfile(platform::RunState& run, TProgressForm& progress, const std::string& source,
             const std::string& target);

}  // namespace setup::copy
