// Case rules for the ASCII letters a to z only; every other character, umlauts included, is
// left as it is. Section and key names of INI files and the keywords of the copy table
// compare this way.
#pragma once

#include <string>
#include <string_view>

namespace setup::platform {

// True iff `a` and `b` are equal when the ASCII letters are taken without regard to case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// `text` with the ASCII letters a to z made capitals.
std::string UpperCaseAscii(std::string_view text);

}  // namespace setup::platform
