#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/run_state.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::SmallFilesystem;
using setup::testing::TempDir;

std::vector<std::string> ReadAllLines(RunState& run, const std::string& path) {
  TextFileReader reader(run);
  EXPECT_TRUE(reader.Open(path));
  std::vector<std::string> lines;
  std::string line;
  while (!reader.AtEnd()) {
    EXPECT_TRUE(reader.ReadLine(&line));
    lines.push_back(line);
  }
  EXPECT_TRUE(reader.Close());
  return lines;
}

TEST(TextFileReader, SplitsLinesAtCrLfAndLoneCrAndStopsAtCtrlZ) {
  RunState run(PosixEnvironment());
  const std::string long_line(5000, 'x');    // longer than the read buffer
  const std::string at_boundary(4095, 'y');  // CR as the buffer's last byte, LF in the next
  static const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"last line without end", {"last line without end"}},
      {"a\nb\nc\r\nd", {"a\nb\nc", "d"}},  // a line feed alone is text
      {"a\r\n\r\n\r\nb", {"a", "", "", "b"}},
      {"a\r\n\x1A"
       "b\r\n",
       {"a"}},
      {"ab\x1A"
       "cd\r\n",
       {"ab"}},
      {"\x1A", {}},
      {long_line + "\r\nz", {long_line, "z"}},
      {at_boundary + "\r\nz", {at_boundary, "z"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    dir.Write("Update.tab", c.bytes);
    EXPECT_EQ(ReadAllLines(run, dir.Path("UPDATE.TAB")), c.lines) << c.bytes.substr(0, 40);
  }
}

TEST(TextFileReader, ReportsFilesThatCannotBeOpenedOrRead) {
  RunState run(PosixEnvironment());
  TempDir dir;
  TextFileReader reader(run);
  errno = 0;
  EXPECT_FALSE(reader.Open(dir.Path("missing")));
  EXPECT_EQ(errno, ENOENT);
  // A directory is no text file, although open() would give it.
  dir.MakeDir("folder");
  errno = 0;
  EXPECT_FALSE(reader.Open(dir.Path("FOLDER")));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(reader.IsOpen());
  // A regular file that opens but whose reading fails: this process's memory at address 0.
  ASSERT_TRUE(reader.Open("/proc/self/mem"));
  std::string line = "stale";
  EXPECT_FALSE(reader.ReadLine(&line));
  EXPECT_EQ(line, "");
  EXPECT_THROW(reader.AtEnd(), IoError);
}

TEST(TextFileReader, HoldsTheFileAndItsLinesToTheirLimits) {
  RunState run(PosixEnvironment());
  static const struct {
    TextLimits limits;
    std::string bytes;
    std::vector<std::string> lines;  // read before a line that is too long, if any
    long too_long_line;              // 0: none
  } cases[] = {
      {{.line_bytes = 4}, "abcd\r\nxy", {"abcd", "xy"}, 0},
      {{.line_bytes = 4}, "abcd\r\nabcde\r\nz", {"abcd"}, 2},
      {{.line_bytes = 4}, "abcde", {}, 1},
      {{.line_bytes = 4, .cut_long_lines = true}, "abcdefg\r\nxy", {"abcd", "xy"}, 0},
      {{.file_bytes = 8}, "abc\r\nabc", {"abc", "abc"}, 0},
      // A line cut where it spans two reads of the file.
      {{.line_bytes = 4100, .cut_long_lines = true},
       std::string(5000, 'x') + "\r\nxy",
       {std::string(4100, 'x'), "xy"},
       0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    dir.Write("Update.tab", c.bytes);
    TextFileReader reader(run, c.limits);
    ASSERT_TRUE(reader.Open(dir.Path("Update.tab"))) << c.bytes;
    std::vector<std::string> lines;
    long too_long = 0;
    try {
      std::string line;
      while (!reader.AtEnd()) {
        EXPECT_TRUE(reader.ReadLine(&line));
        lines.push_back(line);
      }
    } catch (const InputTooLarge& error) {
      too_long = error.line();
      EXPECT_NE(std::string(error.what()).find("ist länger als 4 Bytes"), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(lines, c.lines) << c.bytes;
    EXPECT_EQ(too_long, c.too_long_line) << c.bytes;
  }
  // A file beyond its limit does not open.
  dir.Write("Update.tab", "abc\r\nabcd");
  TextFileReader reader(run, {.file_bytes = 8});
  errno = 0;
  EXPECT_FALSE(reader.Open(dir.Path("Update.tab")));
  EXPECT_EQ(errno, EFBIG);
}

TEST(AppendLine, AddsCrLfLinesAndReplacesAnEndOfFileMark) {
  RunState run(PosixEnvironment());
  const std::string filler(200, 'x');
  static const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "neu\r\n"},
      {"alt\r\n", "alt\r\nneu\r\n"},
      {"alt\r\n\x1A", "alt\r\nneu\r\n"},
      {"alt\r\n\x1A\x1A"
       "rest",
       "alt\r\nneu\r\n"},                              // cut at the first mark
      {"\x1A" + filler, "\x1A" + filler + "neu\r\n"},  // mark not within the last 128 bytes
      {filler + "\x1A" + std::string(127, 'y'), filler + "neu\r\n"},  // 128th byte from the end
      {filler + "\x1A" + std::string(128, 'y'),
       filler + "\x1A" + std::string(128, 'y') + "neu\r\n"},  // 129th byte from the end
      // A history longer than a block of the copy: the mark in the last 128 bytes at the end of
      // the first block, at the start of the second, and none at all.
      {std::string(65486, 'a') + "\x1A" + std::string(100, 'y'),
       std::string(65486, 'a') + "neu\r\n"},
      {std::string(65540, 'a') + "\x1A" + std::string(100, 'y'),
       std::string(65540, 'a') + "neu\r\n"},
      {std::string(300000, 'a') + "\r\n", std::string(300000, 'a') + "\r\nneu\r\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    dir.Write("LOG/Historie", c.before);
    AppendLine(run, dir.Path("log/HISTORIE"), "neu");
    EXPECT_EQ(dir.Read("LOG/Historie"), c.after) << c.before.substr(0, 40);
  }
}

TEST(AppendLine, WritesTheCodePageAndNeedsAnExistingFile) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Historie", "");
  AppendLine(run, dir.Path("Historie"), Utf8ToCp1252("Anpassung für Größe"));
  EXPECT_EQ(dir.Read("Historie"),
            "Anpassung f\xFCr Gr\xF6\xDF"
            "e\r\n");

  EXPECT_THROW(AppendLine(run, dir.Path("missing"), "x"), IoError);
  EXPECT_EQ(dir.List(), "Historie");
}

TEST(AppendLine, ARefusedAppendLeavesTheFileAsItWas) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Historie", "alt\r\n\x1A");
  ::chmod(dir.Path("Historie").c_str(), 0444);  // read-only, even for root
  try {
    AppendLine(run, dir.Path("Historie"), "neu");
    ADD_FAILURE() << "a read-only history was written";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), EACCES);
  }
  EXPECT_EQ(dir.Read("Historie"), "alt\r\n\x1A");
  EXPECT_EQ(dir.List(), "Historie");
}

TEST(AppendLine, KeepsTheFilesOwnerAndPermissions) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("Historie", "alt\r\n");
  if (::chown(dir.Path("Historie").c_str(), 1234, 5678) != 0) {
    GTEST_SKIP() << "giving a file to another owner needs root: " << std::strerror(errno);
  }
  ASSERT_EQ(::chmod(dir.Path("Historie").c_str(), 0640), 0);
  AppendLine(run, dir.Path("Historie"), "neu");
  EXPECT_EQ(dir.Read("Historie"), "alt\r\nneu\r\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("Historie").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AppendLine, AFullDiskLeavesTheFileAsItWas) {
  RunState run(PosixEnvironment());
  std::string why_not;
  const auto fs = SmallFilesystem::Mount(16384, &why_not);
  if (!fs) GTEST_SKIP() << why_not;
  const long page = ::sysconf(_SC_PAGESIZE);
  // Files that end just before a page boundary, so the new line needs one page more.
  const std::string almost_a_page(static_cast<std::size_t>(page) - 8, 'x');
  const std::string cases[] = {almost_a_page + "\r\n\x1A", almost_a_page + "\r\n", ""};
  for (const std::string& before : cases) {
    const std::string history = fs->Path("Historie");
    {
      std::ofstream out(history, std::ios::binary | std::ios::trunc);
      out << before;
    }
    ASSERT_TRUE(fs->Fill("filler"));
    EXPECT_THROW(AppendLine(run, history, "Anpassung von 5.2 Wartung am 15.12.2026"), IoError)
        << before.size() << " bytes";
    std::ifstream in(history, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == before) << before.size() << " bytes, now " << after.size()
                                 << " ending in \""
                                 << after.substr(after.size() -
                                                 std::min<std::size_t>(after.size(), 12))
                                 << "\"";
    std::filesystem::remove(fs->Path("filler"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fs->path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left";
  }
}

}  // namespace
}  // namespace setup::platform
