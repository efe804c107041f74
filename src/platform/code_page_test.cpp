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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.bytes), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes) << c.utf8;
  }
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1252("a漢b"), "a?b");
  EXPECT_EQ(Utf8ToCp1252("a\xFF"
                         "b"),
            "a?b");                        // not UTF-8 at all
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");  // cut-off sequence
}

}  // namespace
}  // namespace setup::platform
