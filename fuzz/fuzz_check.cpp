/*
 * Reports a broken property with both values on stderr, one line each, and aborts.
 */
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace setup::fuzz {
namespace {

std::string Shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so that an escape in the report cannot be mistaken
    // for four bytes of the value.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

void Fail(const char* what, std::string_view expected, std::string_view actual) {
  std::fprintf(stderr, "fuzz check failed: %s\n  expected: \"%s\"\n  actual:   \"%s\"\n", what,
               Shown(expected).c_str(), Shown(actual).c_str());
  std::abort();
}

}  // namespace setup::fuzz
