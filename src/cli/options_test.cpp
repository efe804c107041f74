/*
 * Tests ParseOptions directly, with argument lists in and an Options value or an error text out.
 * Most tests are tables of cases run through one loop, and each failure message names an argument
 * of the failing row. They cover the fields that are filled, the choice of command, refused
 * combinations, and the equality of the two ways to give a value. A new option usually needs a row
 * in several of these tables.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace setup::cli {
namespace {

// Mixes both value forms in one command line and leaves the command at its default, Run.
TEST(ParseOptions, ReadsEveryOption) {
  const auto parsed =
      ParseOptions({"--medium", "/cd", "--transcript=-", "--cancel-at", "7", "/inst"});
  // ASSERT rather than EXPECT, because std::get on the next line would throw if an error text had
  // come back.
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options& options = std::get<Options>(parsed);
  EXPECT_EQ(options.media, std::vector<std::string>{"/cd"});
  // Comparing the optional with "-" also proves it is set, since an empty optional equals no
  // string.
  EXPECT_EQ(options.transcript, "-");
  EXPECT_EQ(options.cancel_at, 7);
  EXPECT_EQ(options.close_at, 0);
  EXPECT_EQ(options.command, Command::Run);
  EXPECT_EQ(options.target_dir, "/inst");

  const auto info = ParseOptions({"--info"});
  ASSERT_TRUE(std::holds_alternative<Options>(info));
  EXPECT_EQ(std::get<Options>(info).command, Command::Info);
}

// Each row lists the expected command, media in the order given, backup folder and target. The
// "--help" row expects an empty target although "/egal" is passed, because Help returns before
// positional arguments are stored.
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
      {{"--verify", "--medium", "/a", "/inst"}, Command::Verify, {"/a"}, "", "/inst"},
      {{"--backup", "/sich", "/inst"}, Command::Run, {}, "", "/inst"},
      {{"--all-or-nothing", "/inst"}, Command::Run, {}, "", "/inst"},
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

// Checks only that some error text comes back, not which one. A row therefore pins a particular
// rule best when nothing else in it is wrong: {"--check", "/inst"} can fail only because Check
// takes no directory.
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
      {"--all-or-nothing", "--restore", "/sich", "/inst"},
      {"--all-or-nothing=ja", "/inst"},
      {"--medium", "/a", "--medium", "/b", "--info"},
      {"--medium", "/a", "--restore", "/sich", "/inst"},
  };
  // The first row is empty, so the message must not read args[0] there.
  for (const auto& args : cases) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseOptions(args)))
        << (args.empty() ? "(none)" : args[0]);
  }
}

// Every option that takes a value takes it as the next argument or after "=", alike.
TEST(ParseOptions, EveryValueComesAsTheNextArgumentOrAfterAnEqualsSign) {
  static const struct {
    std::vector<std::string> apart;
    std::vector<std::string> joined;
  } cases[] = {
      {{"--medium", "/cd", "/inst"}, {"--medium=/cd", "/inst"}},
      {{"--transcript", "/t.jsonl", "/inst"}, {"--transcript=/t.jsonl", "/inst"}},
      {{"--backup", "/sich", "/inst"}, {"--backup=/sich", "/inst"}},
      {{"--cancel-at", "3", "/inst"}, {"--cancel-at=3", "/inst"}},
      {{"--close-at", "4", "/inst"}, {"--close-at=4", "/inst"}},
      {{"--restore", "/sich", "/inst"}, {"--restore=/sich", "/inst"}},
      {{"--transcript", "/t", "--restore", "/sich", "/inst"},
       {"/inst", "--restore=/sich", "--transcript=/t"}},
  };
  for (const auto& c : cases) {
    const auto apart = ParseOptions(c.apart);
    const auto joined = ParseOptions(c.joined);
    ASSERT_TRUE(std::holds_alternative<Options>(apart)) << c.apart[0];
    // The streamed text is evaluated only when the assertion fails, and only then does joined hold
    // a string for std::get to return.
    ASSERT_TRUE(std::holds_alternative<Options>(joined))
        << c.joined[0] << ": " << std::get<std::string>(joined);
    const Options& a = std::get<Options>(apart);
    const Options& j = std::get<Options>(joined);
    EXPECT_EQ(a.command, j.command) << c.joined[0];
    EXPECT_EQ(a.media, j.media) << c.joined[0];
    EXPECT_EQ(a.transcript, j.transcript) << c.joined[0];
    EXPECT_EQ(a.cancel_at, j.cancel_at) << c.joined[0];
    EXPECT_EQ(a.close_at, j.close_at) << c.joined[0];
    EXPECT_EQ(a.backup, j.backup) << c.joined[0];
    EXPECT_EQ(a.restore_dir, j.restore_dir) << c.joined[0];
    EXPECT_EQ(a.target_dir, j.target_dir) << c.joined[0];
    // Comparing the two results alone would pass if both lost the target in the same way, so one
    // side is also checked against the fixed value. The last row puts "/inst" first in the joined
    // form, which shows that position among the options doesn't matter.
    EXPECT_EQ(j.target_dir, "/inst") << c.joined[0];
  }
  // The value is really taken: each form lands in its own field.
  const auto restore = std::get<Options>(ParseOptions({"--restore=/sich", "/inst"}));
  EXPECT_EQ(restore.command, Command::Restore);
  EXPECT_EQ(restore.restore_dir, "/sich");
}

TEST(ParseOptions, AnOptionWithoutValueTakesNone) {
  for (const char* arg : {"--plan=1", "--check=x", "--info=", "--help=1", "--version=2"}) {
    const auto parsed = ParseOptions({arg, "/inst"});
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << arg;
    // The wording matters here: "--check" and "--info" with "/inst" would be refused anyway for
    // the extra directory, so a bare error would not prove that the "=" was the cause.
    EXPECT_NE(std::get<std::string>(parsed).find("nimmt keinen Wert"), std::string::npos) << arg;
  }
  // Kept out of the loop because --restore does take a value; it is refused for the value being
  // empty, with a different text.
  EXPECT_TRUE(std::holds_alternative<std::string>(ParseOptions({"--restore=", "/inst"})));
}

}  // namespace
}  // namespace setup::cli
