#include "platform/io_error.h"

#include <cerrno>
#include <cstring>

namespace setup::platform {

IoError::IoError(int code, const std::string& path)
    : std::runtime_error(path + ": " + std::strerror(code)), code_(code), path_(path) {}

int LastErrorCode() { return errno; }

}  // namespace setup::platform
