// Whole-file reads and writes shared by the platform services.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace setup::platform {

class Env;
struct RunState;

// The bytes of the file at `path` (already resolved); nothing when it cannot be read, or is
// a FIFO, socket or device (non_regular_file.h).
std::optional<std::string> ReadFileBytes(RunState& run, const std::string& path);

// ReadFileBytes for a file that may hold at most `limit` bytes (input_limits.h): throws
// InputTooLarge when it holds more, having read no more than `limit` and a block of it.
std::optional<std::string> ReadFileBytes(RunState& run, const std::string& path, std::size_t limit);

// Writes all of `bytes` to `fd`, retrying short writes. Returns true iff every byte was
// written; errno then tells why not.
bool WriteAll(Env& env, int fd, std::string_view bytes);

// The path to write for `path`: resolved without regard to case and, when it is a symbolic
// link, the file it points to, so that replacing the file does not replace the link. Only
// links in the last component are followed (each by its text, a relative one from the folder
// it lies in); the folders on the way keep the names the installation gives them, links among
// them included, so that a file in a linked folder is still named as a place in the
// installation. A link whose text climbs with ".." is followed to its real path; one that leads
// nowhere is not followed (the write replaces it). A link that may not be followed
// (installation_links.h) is not followed.
std::string ResolveFileToWrite(RunState& run, std::string_view path);

// ResolveFileToWrite, together with what the lookup learned on the way (LookUpPath): `absent` when
// the path has no entry, so that there is nothing to test or keep; `forbidden_link` when a
// link on the way may not be followed (installation_links.h), so that nothing may be written.
ResolvedPath LookUpFileToWrite(RunState& run, std::string_view path);

// LookUpFileToWrite for a file that is about to be replaced as a whole, whatever it holds:
// a replacement of it that waits in the batch stays waiting, to be superseded
// (LookUpPathToReplace in paths.h).
ResolvedPath LookUpFileToReplace(RunState& run, std::string_view path);

// Whether the existing file at `path` (already resolved) could be written as Windows sees it:
// 0 when it can, else the errno that tells why not. A directory gives EISDIR, a FIFO, socket
// or device ENXIO (it is no file to replace), and a file without any write permission counts
// as read-only (EACCES) even for root. A missing file gives ENOENT. Never blocks.
int WritableError(RunState& run, const std::string& path);

// Flushes the entries of the folder `folder` ("" for the current directory) to disk, so that
// the names made or removed in it survive a power cut. A file system that cannot flush a
// folder (EINVAL) keeps its entries in order by itself, which counts as flushed. Throws
// IoError when the folder cannot be opened or flushed.
void SyncFolder(RunState& run, const std::string& folder);

// Flushes the folder open as `fd` in `env`, as SyncFolder does: 0, or -1 with errno set. For
// callers that flush many folders at once (replacement_batch.h).
int FlushFolder(Env& env, int fd);

// The permission bits a new file gets: 0666 less the process's umask, read once.
mode_t NewFileMode(Env& env);

// Replaces the file at `path` (already resolved) with `bytes` so that a reader sees either the
// old or the new content, never a part: the bytes go to a temporary file in the same
// directory, which is flushed to disk and then renamed over `path`. The file gets the
// permission bits `mode` and, where the process may give it, the old file's owner and group.
// On failure the old file is unchanged, no temporary file remains, and IoError is thrown.
void ReplaceFileAtomically(RunState& run, const std::string& path, std::string_view bytes,
                           mode_t mode);

// ReplaceFileAtomically for content too large to hold at once: `write` writes it to the
// temporary file open as its argument and returns false, errno set, when that failed.
void ReplaceFileAtomically(RunState& run, const std::string& path,
                           const std::function<bool(int fd)>& write, mode_t mode);

}  // namespace setup::platform
