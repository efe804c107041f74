// The code page conversions: every byte string survives Windows-1252 -> UTF-8 -> Windows-1252
// unchanged, the UTF-8 made is valid, and encoding UTF-8 text gives the code page's byte for
// each character it has and "?" for everything else, never a character the text did not hold.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/code_page.h"

namespace {

using setup::platform::Cp1252ToUtf8;
using setup::platform::Utf8ToCp1252;

// One character of strictly valid UTF-8 at text[pos] (shortest form, no surrogate, at most
// U+10FFFF) and its length, or nothing.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

std::optional<Decoded> DecodeStrict(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t cp;
  char32_t smallest;
  if (lead < 0x80) return Decoded{lead, 1};
  if (lead >= 0xC0 && lead < 0xE0) {
    length = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4, cp = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::optional<Decoded> d = DecodeStrict(text, pos);
    if (!d) return false;
    pos += d->length;
  }
  return true;
}

// The code page's byte for each code point it has, found by decoding every byte: an oracle
// that does not share the converter's lookup in the other direction.
const std::map<char32_t, char>& BytesByCodePoint() {
  static const std::map<char32_t, char> bytes = [] {
    std::map<char32_t, char> map;
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      const std::string utf8 = Cp1252ToUtf8(one);
      const std::optional<Decoded> d = DecodeStrict(utf8, 0);
      if (d && d->length == utf8.size()) map.emplace(d->code_point, one[0]);
    }
    return map;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Bytes -> UTF-8 -> bytes.
  const std::string utf8 = Cp1252ToUtf8(input);
  FUZZ_CHECK("decoded Windows-1252 is valid UTF-8", IsValidUtf8(utf8));
  FUZZ_CHECK_EQ("bytes survive the round trip", input, Utf8ToCp1252(utf8));

  // The same input taken as UTF-8 text.
  const std::string encoded = Utf8ToCp1252(input);
  if (IsValidUtf8(input)) {
    std::string expected;
    for (std::size_t pos = 0; pos < input.size();) {
      const Decoded d = *DecodeStrict(input, pos);
      const auto found = BytesByCodePoint().find(d.code_point);
      expected += found == BytesByCodePoint().end() ? '?' : found->second;
      pos += d.length;
    }
    FUZZ_CHECK_EQ("valid UTF-8 encodes character by character", expected, encoded);
  } else {
    // However malformed sequences are grouped, each becomes "?", and every other byte of the
    // result is a character whose UTF-8 the text holds.
    FUZZ_CHECK("encoding never lengthens the text", encoded.size() <= input.size());
    for (const char b : encoded) {
      if (b == '?') continue;
      const std::string character = Cp1252ToUtf8(std::string(1, b));
      if (input.find(character) == std::string_view::npos) {
        setup::fuzz::Fail("an encoded character occurs in the text", character, input);
      }
    }
  }
  return 0;
}
