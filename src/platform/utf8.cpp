#include "platform/utf8.h"

namespace setup::platform {

Utf8Unit ReadUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;  // continuation bytes
  char32_t code_point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  }
  std::size_t length = 1;
  while (length <= need && length < text.size()) {
    const auto c = static_cast<unsigned char>(text[length]);
    // Only the first continuation byte has the narrowed range. After E0 the byte 80 is below A0,
    // so the loop stops at once and E0 is a unit of its own.
    if (c < (length == 1 ? low : 0x80) || c > (length == 1 ? high : 0xBF)) break;
    // Each byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (c & 0x3F);
    ++length;
  }
  // `need` is still 0 for a byte that cannot start a sequence, such as 80, C0 or FF. E2 82
  // followed by "-" stops at length 2 instead of 3 and is one malformed unit of two bytes.
  if (need == 0 || length != need + 1) return {kReplacementCharacter, length, false};
  return {code_point, length, true};
}

// The unit is put together first and appended at once, one growth check instead of one a byte.
void AppendUtf8(char32_t code_point, std::string& out) {
  char unit[4];
  std::size_t length = 0;
  if (code_point < 0x80) {
    unit[length++] = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    unit[length++] = static_cast<char>(0xC0 | (code_point >> 6));
    unit[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    unit[length++] = static_cast<char>(0xE0 | (code_point >> 12));
    unit[length++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    unit[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    unit[length++] = static_cast<char>(0xF0 | (code_point >> 18));
    unit[length++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    unit[length++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    unit[length++] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  out.append(unit, length);
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  // Only a first guess: a malformed unit of one byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Unit unit = ReadUtf8(text);
    if (unit.well_formed) {
      out += text.substr(0, unit.length);
    } else {
      AppendUtf8(kReplacementCharacter, out);
    }
    text.remove_prefix(unit.length);
  }
  return out;
}

}  // namespace setup::platform
