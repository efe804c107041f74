// Path lookups that do not read a folder each time.
//
// Every path the installer uses is resolved without regard to case (paths.h), which on its own
// means reading a folder whenever a name is not spelled as on disk, and a stat for every
// component of every path. For a run that installs thousands of files into one folder that
// cost grows with the folder. While a FolderIndexScope of a run (run_state.h) lives,
// each folder that a lookup passes through is read once, and its names (exactly and without regard
// to case, with the kind of entry each one is) stay in memory, so that resolving a path costs a few
// hash lookups.
//
// The platform layer keeps the index current with its own changes: CreateDirectories,
// DeleteFile, RenameFile, CopyFileIfAbsent and every replacement (replacement_file.h). Changes
// that others make to a folder after it was read are not seen while the scope lives, unless
// ForgetIndexedFolders is called; outside a scope every lookup asks the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run_state.h"

namespace setup::platform {

class Env;
struct RunState;

// Keeps the folder index of `run` for as long as it lives; the lookups of the run use it. Scopes
// nest: an inner scope uses the index of the outer one, which drops it when it ends.
class FolderIndexScope {
 public:
  explicit FolderIndexScope(RunState& run);
  ~FolderIndexScope();
  FolderIndexScope(const FolderIndexScope&) = delete;
  FolderIndexScope& operator=(const FolderIndexScope&) = delete;

 private:
  RunState& run_;
  bool owner_ = false;
};

// Drops every folder read so far, so that the next lookups read them again. Called where the
// user had the chance to change the medium or the installation (a disk change, the answer to a
// retry question). The folder that the walk of held_folder.h keeps open is dropped too. Does
// nothing more outside a scope of `run`.
void ForgetIndexedFolders(RunState& run);

// The number of folder listings `run` has read for path lookups, in and out of a scope. Lets tests
// check that lookups do not read a folder each time.
std::uint64_t FolderListingsRead(const RunState& run);

// For the platform layer's own use: lookups in the index and the changes that keep it current.
// All of them act on the index of `run`, if it has one. Paths are resolved paths (ResolvePath);
// "" is the current directory. Entry kinds are the
// d_type values of <dirent.h>; DT_UNKNOWN where the kind is not known.
namespace folder_index {

struct Entry {
  std::string name;        // as on disk
  unsigned char type = 0;  // DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN
  // The name is taken by a replacement that a batch has yet to put in place
  // (replacement_batch.h); a lookup that finds it puts the batch's files in place first.
  bool pending = false;
};

enum class Lookup {
  NotIndexed,  // no scope, or the folder cannot be read: ask the file system
  Absent,      // the folder has no entry of that name in any case
  Found,
};

// Looks up `name` in the folder `folder`, reading the folder first if it is not indexed yet.
// Found: `*entry` is the entry of exactly that name if there is one, else of all entries whose
// names equal it without regard to case the first in byte order.
Lookup Find(RunState& run, const std::string& folder, std::string_view name, Entry* entry);
// Looks up `name` as Find does, but gives every entry whose name equals it without regard to
// case, in no particular order: a lookup that leaves some of them out (index_overlay.h) picks
// among the rest.
Lookup FindAll(RunState& run, const std::string& folder, std::string_view name,
               std::vector<Entry>* entries);

// Our own changes: the entry `path` was made (of kind `type`; `pending` when a batch has yet
// to put it in place), removed, or renamed.
void Added(RunState& run, const std::string& path, unsigned char type, bool pending = false);
void Removed(RunState& run, const std::string& path);
// The replacement `path` waits in a batch: the name is recorded as taken, reading its folder
// now if need be. Returns false when it cannot be recorded (no scope, or the folder cannot be
// read); the replacement must then be put in place at once.
bool AddedPending(RunState& run, const std::string& path);
void Renamed(RunState& run, const std::string& from, const std::string& to, unsigned char type);

// A folder was listed to look up a name without the index.
void ListingReadWithoutIndex(RunState& run);

// The index of a run, held for the whole run; the type is this file's own.
class Index;

// The process's current directory changed: relative folder names now mean other folders.
void CurrentDirectoryChanged(RunState& run);

}  // namespace folder_index
}  // namespace setup::platform
