#include "platform/io_error.h"

#include <cstring>

namespace setup::platform {

IoError::IoError(int code, const std::string& path)
    : IoError(code, path, path + ": " + std::strerror(code)) {}

IoError::IoError(int code, const std::string& path, const std::string& message)
    : std::runtime_error(message), code_(code), path_(path) {}

}  // namespace setup::platform
