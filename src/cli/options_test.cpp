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
  EXPECT_EQ(options.media, std::vector<std::string>{"/cd"});
  EXPECT_EQ(options.transcript, "-");
  EXPECT_EQ(options.cancel_at, 7);
  EXPECT_EQ(options.close_at, 0);
  EXPECT_EQ(options.command, Command::Run);
  EXPECT_EQ(options.target_dir, "/inst");

  const auto info = ParseOptions({"--info"});
  ASSERT_TRUE(std::holds_alternative<Options>(info));
  EXPECT_EQ(std::get<Options>(info).command, Command::Info);
}

TEST(ParseOptions, ChoosesTheCommandAndItsDirectories) {
  static const struct {
    std::vector<std::string> args;
    Command command;
    std::vector<std::string> media;
    std::string restore_dir;
    std::string target_dir;
  } cases[] = {
      {{"--medium", "/a", "--medium=/b", "/inst"}, Command::Run, {"/a", "/b"}, "", "/inst"},
      {{"--plan", "--medium", "/a", "/inst"}, Command::Plan, {"/a"}, "", "/inst"},
      {{"--check", "--medium", "/a", "--medium", "/b"}, Command::Check, {"/a", "/b"}, "", ""},
      {{"--restore", "/sich", "/inst"}, Command::Restore, {}, "/sich", "/inst"},
      {{"--backup", "/sich", "/inst"}, Command::Run, {}, "", "/inst"},
      {{"--help", "/egal"}, Command::Help, {}, "", ""},
      {{"--version"}, Command::Version, {}, "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << c.args[0];
    const Options& options = std::get<Options>(parsed);
    EXPECT_EQ(options.command, c.command) << c.args[0];
    EXPECT_EQ(options.media, c.media) << c.args[0];
    EXPECT_EQ(options.restore_dir, c.restore_dir) << c.args[0];
    EXPECT_EQ(options.target_dir, c.target_dir) << c.args[0];
  }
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
      {"--plan"},
      {"--check", "/inst"},
      {"--restore", "/sich"},
      {"--plan", "--check", "/inst"},
      {"--plan", "--cancel-at", "1", "/inst"},
      {"--backup", "/sich", "--plan", "/inst"},
      {"--medium", "/a", "--medium", "/b", "--info"},
      {"--medium", "/a", "--restore", "/sich", "/inst"},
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
