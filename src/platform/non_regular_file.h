// FIFOs, sockets and devices where the installer expects a file: Patch.Ini, Update.tab,
// Server.ini, the history file or a source on the medium. None of them is a file: opening one
// could wait for ever for a writer, and reading one could never end. Such an entry counts as
// absent, and no open here ever blocks.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace setup::platform {

class Env;
struct RunState;

// True iff `mode` (st_mode) is a FIFO, a socket, or a character or block device: an entry
// that is neither a file nor a folder to the installer.
bool IsNonRegularFile(mode_t mode);

// Opens `path` (already resolved) with `flags` (O_RDONLY or O_RDWR; O_CLOEXEC is added)
// unless it is a non-regular file. Returns an invalid descriptor with errno set when it is one
// (ENOENT: it counts as absent) or when the open fails. A non-regular file is not opened; should
// one take the path's place between the test and the open, the open does not wait for it
// either, and it is closed again.
UniqueFd OpenUnlessNonRegular(RunState& run, const std::string& path, int flags);

}  // namespace setup::platform
