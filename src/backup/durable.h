// File operations of the backup and the restore. Those that write are durable when they
// return: the data and the directory entry have reached the disk.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::backup {

using platform::FolderOf;
using platform::SyncFolder;  // platform/file_bytes.h

// Whose the copy of a file is, for root: the source's owner's (a kept version carries the owner
// itself), or root's.
enum class CopyOwner { OfSource, Ours };

// Copies the file `from` (not a symbolic link) to the new file `to` (which must not exist, not
// even as a link), gives it `owner` and the permission bits `mode` where the file system keeps
// them (the backup records them anyway), and, when `flush`, flushes it. Returns the copy's
// SHA-256, taken from the bytes as they pass. Throws platform::IoError; a partial copy is
// removed.
std::string CopyFile(platform::Env& env, const std::string& from, const std::string& to,
                     mode_t mode, bool flush, CopyOwner owner = CopyOwner::OfSource);
// The same with `to` a name in the folder open as `to_folder` (held_folder.h), so that a name on
// the way to it swapped meanwhile leads the copy nowhere else.
std::string CopyFile(platform::Env& env, const std::string& from, int to_folder,
                     const std::string& to, mode_t mode, bool flush,
                     CopyOwner owner = CopyOwner::OfSource);

// Whether the folder `dir` has no entries; nothing when it cannot be listed (errno tells why).
std::optional<bool> FolderIsEmpty(platform::Env& env, const std::string& dir);

// Removes the tree `path` (a folder and everything in it, or a file), without following a link
// in it; nothing when there is nothing at `path`. Throws platform::IoError.
void RemoveTree(platform::Env& env, const std::string& path);

// Flushes the file `path` to disk. Throws platform::IoError.
void SyncFile(platform::Env& env, const std::string& path);

// Replaces (or makes) the file `path` with `bytes` atomically and durably. Throws
// platform::IoError.
void WriteFileDurably(platform::RunState& run, const std::string& path, std::string_view bytes);

// Replaces (or makes) the file `path` atomically and durably with what `produce` hands to the
// `write` it is given, piece by piece, so that a large file never has to be held in memory
// whole. Throws platform::IoError; an exception from `produce` leaves `path` as it was.
void WriteFileDurably(
    platform::RunState& run, const std::string& path,
    const std::function<void(const std::function<void(std::string_view)>& write)>& produce);

}  // namespace setup::backup
