#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace setup::platform {
namespace {

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(byte)), byte) << "byte " << b;
  }
}

TEST(CodePage, MapsCharactersBothWays) {
  static const struct {
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {"Gr\xF6\xDF"
       "e",
       "Größe"},
      {"\xC4\xD6\xDC\xE4\xF6\xFC", "ÄÖÜäöü"},
      {"\x80", "€"},
      {"\x9F", "Ÿ"},
      {"\x81", "\xC2\x81"},  // undefined in the code page: the control character U+0081
      {"plain", "plain"},
      {"ASCII before and after Gr\xF6\xDF"
       "e, over more than eight bytes\x80",
       "ASCII before and after Größe, over more than eight bytes€"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.bytes), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes) << c.utf8;
  }
}

// Pieces appended one after another keep what is there already, ASCII or not.
TEST(CodePage, AppendsAfterWhatTheTextHolds) {
  std::string text = "Gr\xC3\xB6";
  AppendCp1252AsUtf8(
      "\xDF"
      "e ",
      text);
  AppendCp1252AsUtf8("", text);
  AppendCp1252AsUtf8("und Breite ", text);
  AppendCp1252AsUtf8("\x80\x80 \x84gut\x93", text);
  EXPECT_EQ(text, "Größe und Breite €€ „gut“");
}

// What is not UTF-8 becomes one "?" per unit that ReadUtf8 finds in it (platform/utf8.h), the
// same units that the transcript shows as U+FFFD.
TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  static const struct {
    const char* utf8;
    const char* bytes;
  } cases[] = {
      {"a漢b", "a?b"},
      {"a\xFF"
       "b",
       "a?b"},                       // not UTF-8 at all
      {"a\xC3", "a?"},               // cut-off sequence
      {"a\xE2\x82-", "a?-"},         // one cut-off sequence of two bytes
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // past U+10FFFF
      // Overlong forms of ASCII characters are no characters at all, least of all "/" and ".".
      {"..\xC0\xAF"
       "x",
       "..??x"},
      {"\xC1\x81", "??"},
      {"\xE0\x80\xAE", "???"},
      {"\xF0\x80\x81\x81", "????"},
      {"\xE0\x83\xA4", "???"},  // an overlong "ä"
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes) << c.utf8;
}

}  // namespace
}  // namespace setup::platform
