#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace setup::platform {
namespace {

// How a text is taken apart: each unit's code point (U+FFFD when malformed) and length. The
// transcript's tests hold the same rule as text; these hold the units themselves.
TEST(ReadUtf8, TakesTextApartAsTheUnicodeStandardRecommends) {
  static const struct {
    const char* text;
    std::vector<std::pair<char32_t, std::size_t>> units;
  } cases[] = {
      {"a", {{'a', 1}}},
      {"\xC3\xB6", {{0xF6, 2}}},
      {"\xE2\x82\xAC", {{0x20AC, 3}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
      {"\xC3(", {{0xFFFD, 1}, {'(', 1}}},                         // cut off
      {"\xE2\x82-", {{0xFFFD, 2}, {'-', 1}}},                     // one start, one unit
      {"\xC0\xAF", {{0xFFFD, 1}, {0xFFFD, 1}}},                   // an overlong "/"
      {"\xC1\x81", {{0xFFFD, 1}, {0xFFFD, 1}}},                   // an overlong "A"
      {"\xE0\x80\xAE", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // an overlong "."
      {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // a surrogate
      {"\xF4\x90\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
      {"\xFF", {{0xFFFD, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<char32_t, std::size_t>> units;
    for (std::string_view text = c.text; !text.empty();) {
      const Utf8Unit unit = ReadUtf8(text);
      EXPECT_EQ(unit.well_formed, unit.code_point != kReplacementCharacter) << c.text;
      units.emplace_back(unit.code_point, unit.length);
      text.remove_prefix(unit.length);
    }
    EXPECT_EQ(units, c.units) << c.text;
  }
}

TEST(AppendUtf8, WritesWhatReadUtf8Reads) {
  for (const char32_t cp :
       {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
    std::string text;
    AppendUtf8(cp, text);
    const Utf8Unit unit = ReadUtf8(text);
    EXPECT_TRUE(unit.well_formed) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(unit.code_point, cp);
    EXPECT_EQ(unit.length, text.size()) << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace setup::platform
