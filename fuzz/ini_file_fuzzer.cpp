// The INI profile file: the input is a section name, a key, a value and the file's bytes,
// separated by NUL bytes. The file is laid out on an in-memory file system, the key is set, and
// then the key must read back as the value, and every other line of the file must be as it
// was, byte for byte, line ends included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "memory_disk.h"
#include "platform/code_page.h"
#include "platform/ini_file.h"
#include "platform/input_limits.h"
#include "platform/run_state.h"

namespace {

using setup::fuzz::Fail;
using setup::platform::Cp1252ToUtf8;

constexpr std::size_t kMaxValueLength = 2047;

// One physical line with its line end, both views into the file's bytes: the lines of both
// files are compared, and copying each would cost more than the write under test.
struct Line {
  std::string_view text;
  std::string_view end;
  bool operator==(const Line&) const = default;
};

FUZZ_ORACLE std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t stop = start;
    while (stop < bytes.size() && bytes[stop] != '\r' && bytes[stop] != '\n') ++stop;
    Line& line = lines.emplace_back();
    line.text = bytes.substr(start, stop - start);
    if (stop == bytes.size()) break;
    const bool crlf = bytes[stop] == '\r' && stop + 1 < bytes.size() && bytes[stop + 1] == '\n';
    line.end = bytes.substr(stop, crlf ? 2 : 1);
    start = stop + line.end.size();
  }
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Names the file can hold: one line, no blanks around them, and nothing that would make the
// line something else (a section name without "]", a key without "=" that does not start a
// comment or a section).
bool IsSectionName(std::string_view name) {
  return name.find_first_of("\r\n]") == std::string_view::npos && Trimmed(name) == name;
}

bool IsKey(std::string_view key) {
  return key.find_first_of("\r\n=") == std::string_view::npos && Trimmed(key) == key &&
         (key.empty() || (key.front() != ';' && key.front() != '['));
}

// The value as the file gives it back: blanks around it trimmed, a pair of enclosing quotes
// removed, at most 2047 characters.
FUZZ_ORACLE std::string ReadBack(std::string_view value) {
  value = Trimmed(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return Cp1252ToUtf8(value.substr(0, kMaxValueLength));
}

std::string Shown(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    out += lines[i].text;
    out += lines[i].end;
  }
  return out;
}

// The rewrite changed one line in place, or inserted the key's line (after a new section
// header when the section was missing); nothing else differs, except that a last line without
// a line end gets one when the insertion follows it.
FUZZ_ORACLE void CheckOtherLinesKept(const std::vector<Line>& before,
                                     const std::vector<Line>& after, bool key_existed,
                                     std::string_view section) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t removed = before.size() - prefix - suffix;
  const std::size_t added = after.size() - prefix - suffix;
  if (key_existed) {
    if (removed > 1 || added != removed) {
      Fail("only the key's line changes", Shown(before, prefix, before.size() - suffix),
           Shown(after, prefix, after.size() - suffix));
    }
    return;
  }
  // A line that only gained a line end counts as kept.
  std::size_t first_new = prefix;
  if (removed == 1 && before[prefix].end.empty() && after[prefix].text == before[prefix].text &&
      after[prefix].end == "\r\n" && prefix + 1 == before.size()) {
    ++first_new;
  } else if (removed != 0) {
    Fail("no line is removed or changed", Shown(before, prefix, before.size() - suffix),
         Shown(after, prefix, after.size() - suffix));
  }
  const std::size_t inserted = after.size() - suffix - first_new;
  if (inserted == 2) {
    const std::string_view header = after[first_new].text;
    const bool is_header = header.size() == section.size() + 2 && header.front() == '[' &&
                           header.back() == ']' && header.substr(1, section.size()) == section;
    if (!is_header) Fail("the new section's header", section, header);
  } else if (inserted != 1) {
    Fail("one or two lines are inserted", "", Shown(after, first_new, after.size() - suffix));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return 0;
    part = input.substr(0, nul);
    input.remove_prefix(nul + 1);
  }
  const auto [section, key, value] = parts;
  const std::string_view file = input;
  if (!IsSectionName(section) || !IsKey(key) || value.find_first_of("\r\n") != value.npos) {
    return 0;
  }
  // A file beyond the limit is refused as a whole (ini_file_test.cpp); the file, and the file
  // after the write, stay within it here.
  if (file.size() + section.size() + key.size() + value.size() + 16 >
      setup::platform::kMaxIniFileBytes) {
    return 0;
  }

  setup::fuzz::MemoryDisk disk;
  const std::string path = "/Server.ini";
  disk.env().MakeFile(path, file);
  setup::platform::RunState run(disk.env());
  setup::platform::IniFile ini(run, path);
  // Names and values are handed over as UTF-8, as the program holds them.
  const std::string section_text = Cp1252ToUtf8(section);
  const std::string key_text = Cp1252ToUtf8(key);
  const bool key_existed = ini.Lookup(section_text, key_text).has_value();
  // Whatever the value, reading it as an integer must be free of undefined behaviour.
  ini.ReadInteger(section_text, key_text, 0);

  ini.WriteString(section_text, key_text, Cp1252ToUtf8(value));

  FUZZ_CHECK_EQ("the value read back", ReadBack(value),
                ini.ReadString(section_text, key_text, "missing"));
  const std::string after = disk.ReadFile(path);
  CheckOtherLinesKept(SplitLines(file), SplitLines(after), key_existed, section);
  return 0;
}
