// The one reading of UTF-8 in the program. Text inside the program is UTF-8, but bytes from
// outside (a file name, a path given on the command line) need not be; every place that takes
// text apart into characters reads it here, with one rule for what is not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace setup::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character of UTF-8 text, or one piece of it that is no character.
struct Utf8Unit {
  // The code point; U+FFFD when the unit is not well-formed.
  char32_t code_point = kReplacementCharacter;
  // How many bytes it takes, at least 1.
  std::size_t length = 1;
  bool well_formed = false;
};

// Reads the unit at the start of `text`, which must not be empty. A well-formed sequence is one
// character: no overlong form (so "\xC0\xAF" is never "/"), no surrogate, nothing above
// U+10FFFF. Anything else is taken apart as the Unicode standard recommends: the longest start
// of a sequence that cannot be completed, at least one byte, is one malformed unit.
Utf8Unit ReadUtf8(std::string_view text);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, no surrogate) to `out`.
void AppendUtf8(char32_t code_point, std::string& out);

// `text` with each malformed unit replaced by U+FFFD: always valid UTF-8.
std::string ValidUtf8(std::string_view text);

}  // namespace setup::platform
