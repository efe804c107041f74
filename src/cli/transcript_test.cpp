#include "cli/transcript.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/env.h"
#include "testing/forwarding_env.h"
#include "testing/memory_env.h"
#include "testing/temp_dir.h"

namespace setup::cli {
namespace {

// `text` as a transcript line writes it in a field: the JSON string literal, quotes included.
std::string LiteralOf(std::string_view text) {
  const std::string line = JsonLine("e").Add("t", text).Text();
  const std::string before = "{\"event\":\"e\",\"t\":";
  EXPECT_EQ(line.substr(0, before.size()), before);
  return line.substr(before.size(), line.size() - before.size() - 1);
}

TEST(JsonLine, EscapesWhatJsonNeedsAndKeepsUtf8) {
  EXPECT_EQ(LiteralOf("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(LiteralOf("Zeile\rneu\n\t\x01"), "\"Zeile\\rneu\\n\\t\\u0001\"");
  EXPECT_EQ(LiteralOf("Größe"), "\"Größe\"");
}

TEST(JsonLine, ReplacesWhatIsNotUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string inside;  // the literal without its quotes
  } cases[] = {
      {"Größe", "Größe"},                                                  // valid two-byte letters
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // three and four bytes
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                            // the last code point
      {"Inst\xFF", "Inst" + fffd},                                         // never in UTF-8
      {"Gr\xF6\xDF", "Gr" + fffd + fffd},  // Windows-1252 that was not decoded
      {"\x80", fffd},                      // a lone continuation byte
      {"\xC3", fffd},                      // cut off at the end
      {"\xC3(", fffd + "("},               // cut off before ASCII
      {"\xE2\x82", fffd},                  // one start of a sequence, one U+FFFD
      {"\xE2\x82-", fffd + "-"},
      {"\xF0\x9F\x98", fffd},
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF5\x80", fffd + fffd},
      {"\xC3\xC3\xB6", fffd + "\xC3\xB6"},    // a new start ends the unfinished one
      {"a\"\xFF\r", "a\\\"" + fffd + "\\r"},  // escapes stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiteralOf(c.text), "\"" + c.inside + "\"") << c.text;
  }
}

// The JSON library writes the transcript. Where JSON allows two spellings of an escape, its
// spelling counts: backspace and form feed are \b and \f (the transcript's own writer before it
// wrote \u0008 and \u000c); every other control character is \u00xx with small hex digits,
// and "/" and DEL stay as they are.
TEST(JsonLine, SpellsEscapesAsTheJsonLibraryDoes) {
  static const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"\b\f", "\"\\b\\f\""},
      {"\r\n\t", "\"\\r\\n\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"a/b\x7f", "\"a/b\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(LiteralOf(c.text), c.literal) << c.literal;
}

TEST(JsonLine, KeepsItsFieldsInTheOrderTheyWereAdded) {
  const std::string text = JsonLine("plan")
                               .Add("line", 4)
                               .Add("target", "/i/Z\xFF")
                               .AddOptional("old", std::nullopt)
                               .AddOptional("new", std::string("05"))
                               .Add("args", std::vector<std::string>{"-e", "\r"})
                               .Add("started", false)
                               .Text();
  EXPECT_EQ(text,
            "{\"event\":\"plan\",\"line\":4,\"target\":\"/i/Z\xEF\xBF\xBD\",\"old\":null,"
            "\"new\":\"05\",\"args\":[\"-e\",\"\\r\"],\"started\":false}");
}

// The descriptor flags of the open file `path` in this process, or -1 when it is not open.
int DescriptorFlagsOf(const std::string& path) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) {
      return ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    }
  }
  return -1;
}

TEST(Transcript, IsNotInheritedByStartedPrograms) {
  setup::testing::TempDir dir;
  const std::string path = dir.Path("transcript.jsonl");
  Transcript transcript(platform::PosixEnvironment());
  ASSERT_TRUE(transcript.Open(path));
  const int flags = DescriptorFlagsOf(path);
  ASSERT_NE(flags, -1) << "the transcript is not open";
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

// The transcript file is written through the environment it was handed: a write that fails
// there leaves the record incomplete, and nothing is written after it.
TEST(Transcript, IsWrittenThroughTheEnvironmentAndEndsAtItsFirstFailedWrite) {
  struct FillingDisk : setup::testing::ForwardingEnv {
    ssize_t Write(int fd, const void* buffer, size_t count) override {
      if (full) {
        errno = ENOSPC;
        return -1;
      }
      return ForwardingEnv::Write(fd, buffer, count);
    }
    bool full = false;
  } env;
  setup::testing::TempDir dir;
  Transcript transcript(env);
  ASSERT_TRUE(transcript.Open(dir.Path("transcript.jsonl")));
  transcript.Write(JsonLine("eins"));
  EXPECT_TRUE(transcript.complete());
  env.full = true;
  transcript.Write(JsonLine("zwei"));
  EXPECT_FALSE(transcript.complete());
  EXPECT_FALSE(transcript.writing());
  env.full = false;
  transcript.Write(JsonLine("drei"));
  EXPECT_EQ(dir.Read("transcript.jsonl"), "{\"event\":\"eins\"}\n");
}

// Every check and the file itself go through the environment the transcript was handed: a
// folder that exists only there takes the transcript, and one that exists only on the disk is
// no place for it there.
TEST(Transcript, IsOpenedInTheEnvironmentItWasHanded) {
  setup::testing::MemoryEnv memory;
  memory.MakeFolder("/nur-im-speicher");
  Transcript transcript(memory);
  ASSERT_TRUE(transcript.Open("/nur-im-speicher/transcript.jsonl")) << transcript.refusal();
  transcript.Write(JsonLine("eins"));
  EXPECT_EQ(memory.ReadFile("/nur-im-speicher/transcript.jsonl"), "{\"event\":\"eins\"}\n");

  setup::testing::TempDir dir;
  Transcript elsewhere(memory);
  EXPECT_FALSE(elsewhere.Open(dir.Path("transcript.jsonl")));
}

}  // namespace
}  // namespace setup::cli
