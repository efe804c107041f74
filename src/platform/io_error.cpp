/*
 * Turns a path and errno value into an exception's message.
 */
#include "platform/io_error.h"

#include <cstring>

namespace setup::platform {

// With glibc's untranslated texts, ENOENT on "A.TXT" gives "A.TXT: No such file or directory".
IoError::IoError(int code, const std::string& path)
    : std::runtime_error(path + ": " + std::strerror(code)), code_(code), path_(path) {}

}  // namespace setup::platform
