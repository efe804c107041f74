#include "platform/code_page.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/utf8.h"

namespace setup::platform {
namespace {

// Code points of the bytes 0x80 to 0x9F; 0xA0 to 0xFF are the Latin-1 code points themselves.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t CodePointOf(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
  return byte;
}

// Returns the byte for a code point, or '?' when the code page has none.
char ByteOf(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// The number of bytes at the start of `bytes` below 0x80, which are the same in UTF-8. Names
// and paths are mostly ASCII, so they are looked at eight bytes at a time and copied in one go.
std::size_t AsciiPrefixLength(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t n = 0;
  for (; n + sizeof(std::uint64_t) <= bytes.size(); n += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + n, sizeof word);
    if (word & kHighBits) break;
  }
  while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) < 0x80) ++n;
  return n;
}

// The UTF-8 of one byte from 0x80 up: two bytes, or three for a code point from U+0800 up.
struct HighByteUtf8 {
  char bytes[3] = {};
  std::size_t length = 0;
};

constexpr std::array<HighByteUtf8, 128> kHighByteUtf8 = [] {
  std::array<HighByteUtf8, 128> table;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const char32_t cp = CodePointOf(static_cast<unsigned char>(0x80 + i));
    HighByteUtf8& utf8 = table[i];
    if (cp < 0x800) {
      utf8.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      utf8.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      utf8.length = 2;
    } else {
      utf8.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      utf8.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      utf8.length = 3;
    }
  }
  return table;
}();

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  AppendCp1252AsUtf8(bytes, out);
  return out;
}

// Text that is all ASCII is appended as it is. Otherwise the length of the UTF-8 is counted
// first and the string grown once, so that the bytes are written in place rather than appended
// one unit at a time.
void AppendCp1252AsUtf8(std::string_view bytes, std::string& out) {
  const std::size_t ascii = AsciiPrefixLength(bytes);
  if (ascii == bytes.size()) {
    out.append(bytes.data(), bytes.size());
    return;
  }
  std::size_t length = bytes.size();
  for (std::size_t i = ascii; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) length += kHighByteUtf8[byte - 0x80].length - 1;
  }
  const std::size_t start = out.size();
  out.resize(start + length);
  char* to = out.data() + start;
  std::memcpy(to, bytes.data(), ascii);
  to += ascii;
  for (std::size_t i = ascii; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      *to++ = static_cast<char>(byte);
    } else {
      const HighByteUtf8& utf8 = kHighByteUtf8[byte - 0x80];
      std::memcpy(to, utf8.bytes, utf8.length);
      to += utf8.length;
    }
  }
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Unit unit = ReadUtf8(text);
    out += ByteOf(unit.code_point);  // U+FFFD for a malformed unit, which the code page lacks
    text.remove_prefix(unit.length);
  }
  return out;
}

}  // namespace setup::platform
