// The files of a medium and an installation (Patch.Ini, Update.tab, Server.ini, the history
// file) are Windows-1252 bytes; inside the program text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace setup::platform {

// Decodes Windows-1252 bytes to UTF-8. Every byte has a character: the five bytes that the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of
// the same number, as Windows does, so that encoding the result gives the bytes back.
std::string Cp1252ToUtf8(std::string_view bytes);

// The same, appending the UTF-8 to `out`, for text put together from pieces.
void AppendCp1252AsUtf8(std::string_view bytes, std::string& out);

// Encodes UTF-8 text as Windows-1252. A character the code page lacks becomes "?", the code
// page's default character; so does each unit that is not UTF-8 (a stray or cut-off byte, an
// overlong form, a surrogate), as ReadUtf8 (platform/utf8.h) takes it apart, which turns it
// into U+FFFD.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace setup::platform
