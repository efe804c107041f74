// Whole-file reads and writes shared by the platform services.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace setup::platform {

// The bytes of the file at `path` (already resolved); nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// Writes all of `bytes` to `fd`, retrying short writes. Returns true iff every byte was
// written; errno then tells why not.
bool WriteAll(int fd, std::string_view bytes);

// Replaces the file at `path` (already resolved) with `bytes` so that a reader sees either the
// old or the new content, never a part: the bytes go to a temporary file in the same
// directory, which is flushed to disk and then renamed over `path`. The file gets the
// permission bits `mode`. On failure the old file is unchanged, no temporary file remains, and
// IoError is thrown.
void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace setup::platform
