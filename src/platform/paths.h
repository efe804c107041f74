// Paths and file tests as the installer needs them on a POSIX file system.
//
// Media and installations are made on Windows, where names ignore case. Every function here
// that touches the file system therefore resolves its path first (ResolvePath), so that
// "Patch.Ini" finds PATCH.INI and "32Bit/QXBASE.DLL" finds 32bit/qxbase.dll.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::platform {

class Env;
struct RunState;

class IndexOverlay;

// `relative` with every "\" turned into the native delimiter "/". Copy-table columns and the
// installer's fixed relative paths are written with Windows delimiters.
std::string NativePath(std::string_view relative);

// The names along `path` (already resolved), split at its slashes; empty parts are dropped.
std::vector<std::string> SplitComponents(std::string_view path);

// `dir` + "/" + `name`, without doubling a slash that `dir` ends with; `name` alone when `dir`
// is empty (the current directory).
std::string AppendName(const std::string& dir, const std::string& name);

// The folder that holds `path` (everything before its last "/"): "/" for a name in the root,
// "." for a bare name, so that the result can be opened.
std::string FolderOf(const std::string& path);

// The folder that holds `path` as the folder index spells it: like FolderOf, but "" (the
// current directory) for a bare name.
std::string ParentFolder(const std::string& path);

// The last name of `path` (everything after its last "/"); `path` itself without a "/".
std::string NameOf(const std::string& path);

// The folder part of `path` as Windows' file-name routines give it: everything up to and
// including its last "/" ("" for a bare name), the delimiter kept as a message shows it.
std::string FolderWithDelimiter(const std::string& path);

// Joins `base` and `relative` with one delimiter: base + "/" + NativePath(relative). No second
// delimiter is added when `base` ends or `relative` starts with one. An empty base (the root
// with its delimiter removed) gives "/" + relative.
std::string JoinPath(std::string_view base, std::string_view relative);

// The place that `parts`, joined one after another with "\" below a directory, name inside
// that directory, read as Windows reads a joined path: "\" and "/" both delimit components,
// empty components collapse (so a part may be empty or begin with "\" or "/", which is not the
// root here), "." is dropped and ".." removes the component before it. Returns the remaining
// components joined with "/" ("" for the directory itself), or nothing when the path does not
// stay inside: a part that begins with a drive ("C:"), a ".." with no component before it, or
// a byte below 0x20 (NUL, tab, other control characters) anywhere, which no Windows name holds
// and which would cut the path short at a NUL. Only the text is examined, so "SUB\..\A.TXT" is
// "A.TXT" whether SUB exists or not.
std::optional<std::string> RelativePathInside(std::initializer_list<std::string_view> parts);

// RelativePathInside without its drive rule: for paths that the installer made below a folder
// (a backup's records, the texts of links there), in which a name that begins like a drive
// ("C:", a table's "\C:\X" made below the installation) is an ordinary name.
std::optional<std::string> RelativePathBelow(std::initializer_list<std::string_view> parts);

// Returns `path` with each component replaced by the name that exists on disk: the exact name
// when it exists, else the entry of that directory whose name equals it without regard to case
// (ASCII and Latin-1 letters of UTF-8 names). From the first component that matches nothing
// on, the rest is kept as spelled, so a path to be created comes back ready to create.
// Within a FolderIndexScope (folder_index.h) the names come from the folder index.
std::string ResolvePath(RunState& run, std::string_view path);

// The Resolve* functions give only the path; the LookUp* functions give a ResolvedPath: the
// same path together with what the lookup learned on the way. A *Path function names the
// entry itself (a link stays a link); a *File function (file_bytes.h) names the file that a
// link in the last component points to, which is what a write changes.
struct ResolvedPath {
  std::string path;
  // The kind of the last component as a folder listing gave it (a d_type value of
  // <dirent.h>: DT_REG, DT_DIR, DT_LNK, ...), or DT_UNKNOWN (0) when it was not listed.
  unsigned char type = 0;
  bool absent = false;  // true iff some component matched nothing, so the path has no entry
  // True iff the path passes through, or ends at, a link below the installation that may not
  // be followed (installation_links.h): nothing may be changed at it. Reads still follow it.
  bool forbidden_link = false;
};
// ResolvePath with what the lookup learned. With an `overlay`, the names it changed count as it
// says (index_overlay.h).
ResolvedPath LookUpPath(RunState& run, std::string_view path,
                        const IndexOverlay* overlay = nullptr);

// LookUpPath, for a file about to be replaced: a replacement that waits in the batch to take the
// last name is left waiting (the next one supersedes it) instead of being put in place first.
ResolvedPath LookUpPathToReplace(RunState& run, std::string_view path);

// True iff the two names are equal without regard to the case of ASCII and Latin-1 letters.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// `name` with the case of its ASCII and Latin-1 letters folded: FoldedName(a) == FoldedName(b)
// iff NamesEqualIgnoringCase(a, b).
std::string FoldedName(std::string_view name);

// True iff `path` is a regular file (or a symbolic link to one). A directory does not count.
bool FileExists(RunState& run, std::string_view path);

// True iff `path` is a directory (or a symbolic link to one).
bool DirectoryExists(RunState& run, std::string_view path);

// True iff `path` is a regular file (or a symbolic link to one) exactly as spelled, without
// the resolution that ignores case. A medium check uses it to tell names that only match
// without regard to case.
bool FileExistsAsSpelled(RunState& run, std::string_view path);

// Creates the directory `path` together with all missing parents, each flushed to disk in
// its parent. Returns true iff the directory exists afterwards.
bool CreateDirectories(RunState& run, std::string_view path);

// Deletes the file `path`. Returns true iff it was deleted, else false with errno set (EACCES
// for a link that may not be followed, EISDIR for a directory, which is never deleted).
bool DeleteFile(RunState& run, std::string_view path);

// Renames `from` to `to`. Never replaces: returns false, changing nothing, when `to` exists.
// Throws IoError (EACCES), changing nothing, when either path passes through, or ends at, a
// link that may not be followed (installation_links.h).
bool RenameFile(RunState& run, std::string_view from, std::string_view to);

// Copies the file `from` to `to`, which must not exist yet (Windows' fail-if-exists copy).
// `from` must be a regular file; a non-regular file is not even opened (non_regular_file.h).
// The copy gets the source's permission bits. Returns true when the copy is complete, false
// when `to` exists, its folder does not or `from` is no file (as Windows' copy fails then). Throws
// IoError when `from` cannot be read or `to` cannot be written, and (EACCES), reading and changing
// nothing, when either path passes through, or ends at, a link that may not be followed
// (installation_links.h); nothing is left at `to` then unless it existed before.
bool CopyFileIfAbsent(RunState& run, std::string_view from, std::string_view to);

// The directory entry of a path, as a directory lookup reports it.
struct DirectoryEntry {
  std::int64_t size = 0;  // 0 for a directory
  bool is_directory = false;
};

// Looks up the entry of `path`: a file or a folder (a symbolic link counts as what it points
// to). Returns nothing when there is none, and for a FIFO, socket or device, which are
// neither.
std::optional<DirectoryEntry> FindEntry(RunState& run, std::string_view path);

// The full path of the running program's executable file; "" if it cannot be determined.
std::string ExecutablePath(Env& env);

// The process's current directory; "" if it cannot be determined.
std::string CurrentDirectory(RunState& run);

// Makes `path` the process's current directory. Returns true iff that succeeded; errno then
// tells why not. A path through, or ending at, a link that may not be followed
// (installation_links.h) is refused with EACCES.
bool ChangeDirectory(RunState& run, std::string_view path);

}  // namespace setup::platform
