#include "cli/options.h"

#include <gtest/gtest.h>

#include "cli/transcript.h"

namespace setup::cli {
namespace {

TEST(ParseOptions, ReadsEveryOption) {
  const auto parsed =
      ParseOptions({"--medium", "/cd", "--transcript=-", "--cancel-at", "7", "/inst"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options& options = std::get<Options>(parsed);
  EXPECT_EQ(options.medium, "/cd");
  EXPECT_EQ(options.transcript, "-");
  EXPECT_EQ(options.cancel_at, 7);
  EXPECT_EQ(options.close_at, 0);
  EXPECT_FALSE(options.info);
  EXPECT_EQ(options.target_dir, "/inst");

  const auto info = ParseOptions({"--info"});
  ASSERT_TRUE(std::holds_alternative<Options>(info));
  EXPECT_TRUE(std::get<Options>(info).info);
}

TEST(ParseOptions, RefusesWhatItCannotUse) {
  static const std::vector<std::string> cases[] = {
      {},
      {"--close-at"},
      {"--close-at", "x", "/i"},
      {"--cancel-at", "-1", "/i"},
      {"--cancel-at", "1", "--close-at", "1", "/i"},
      {"--medium", "", "/i"},
      {"--what", "/i"},
      {"/a", "/b"},
  };
  for (const auto& args : cases) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseOptions(args)))
        << (args.empty() ? "(none)" : args[0]);
  }
}

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsUtf8) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("Zeile\rneu\n\t\x01"), "\"Zeile\\rneu\\n\\t\\u0001\"");
  EXPECT_EQ(JsonString("Größe"), "\"Größe\"");
}

}  // namespace
}  // namespace setup::cli
