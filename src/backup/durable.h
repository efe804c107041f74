// File operations of the backup and the restore that are durable when they return: the data
// and the directory entry have reached the disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/paths.h"

namespace setup::backup {

using platform::FolderOf;

// Flushes the directory `folder`, so the entries made or removed in it survive a power cut.
// Throws platform::IoError.
void SyncFolder(const std::string& folder);

// Copies the file `from` to the new file `to` (which must not exist) with the permission bits
// `mode`, and flushes it. Throws platform::IoError; a partial copy is removed.
void CopyFileDurably(const std::string& from, const std::string& to, mode_t mode);

// Replaces (or makes) the file `path` with `bytes` atomically and durably. Throws
// platform::IoError.
void WriteFileDurably(const std::string& path, std::string_view bytes);

}  // namespace setup::backup
