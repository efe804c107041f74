// FIFOs, sockets and devices put where the installer expects a file.
#pragma once

#include <string>

namespace setup::testing {

// The kinds MakeNonRegularFile makes. The device is a character device like /dev/zero, whose
// reading never ends; it is made in place, so nothing done to it can touch the real /dev.
inline constexpr const char* kNonRegularFileKinds[] = {"FIFO", "socket", "device"};

// Puts a non-regular file of `kind` at `path`. Returns "" on success, else why it could not be
// made (a device node needs the right to make one).
std::string MakeNonRegularFile(const std::string& kind, const std::string& path);

}  // namespace setup::testing
