// The copy-table reader: the input is an Update.tab. Its lines must be the text's lines (ended
// by CR LF or a lone CR, up to the first Ctrl-Z); the table reader that the table loop and the
// check share must give each of them, numbered from 1, prepared and classified; and each line,
// in each of the three installation modes, must be taken apart into the columns the
// fixed-column format defines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz_check.h"
#include "memory_disk.h"
#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/run_state.h"
#include "platform/text_file.h"
#include "table/table_reader.h"
#include "table/update_table.h"

namespace {

using setup::platform::Cp1252ToUtf8;
using namespace setup::table;

// The lines of a table by the text file rules, written down independently of the reader: views
// into the table's bytes.
FUZZ_ORACLE std::vector<std::string_view> ExpectedLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t stop = start;
    while (stop < bytes.size() && bytes[stop] != '\r') ++stop;
    lines.push_back(bytes.substr(start, stop - start));
    if (stop == bytes.size()) break;
    start = stop + 1;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

std::vector<std::string> ReadLines(setup::platform::Env& env, const std::string& path) {
  setup::platform::RunState run(env);
  setup::platform::TextFileReader reader(run);
  FUZZ_CHECK("the table opens", reader.Open(path));
  std::vector<std::string> lines;
  while (!reader.AtEnd()) {
    std::string line;
    FUZZ_CHECK("a line reads", reader.ReadLine(&line));
    lines.push_back(std::move(line));
  }
  return lines;
}

// The table as the table loop reads it: the same lines, numbered, prepared and classified.
void CheckTableReader(setup::platform::RunState& run, const std::string& folder,
                      const std::vector<std::string_view>& expected) {
  TableReader reader(run);
  FUZZ_CHECK("the table reader opens the table", reader.Open(folder));
  TableLine line;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK("the table reader has a line left", !reader.AtEnd());
    FUZZ_CHECK("the table reader reads a line", reader.Read(&line));
    if (line.number < 0 || static_cast<std::size_t>(line.number) != i + 1) {
      setup::fuzz::Fail("the line's number", std::to_string(i + 1), std::to_string(line.number));
    }
    FUZZ_CHECK_EQ("the table reader's prepared line", PrepareLine(expected[i]), line.prepared);
    FUZZ_CHECK("the table reader's kind of line", line.kind == KindOfLine(line.prepared));
  }
  FUZZ_CHECK("the table reader ends with the text", reader.AtEnd());
}

FUZZ_ORACLE std::string_view Cut(std::string_view line, std::size_t start, std::size_t width) {
  return start < line.size() ? line.substr(start, width) : std::string_view();
}

// The oracle's byte loops index the bytes directly: the string members they would call are
// not always inlined, and out of line they carry coverage hooks of their own.
FUZZ_ORACLE std::string_view TrailingControlsRemoved(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0 && static_cast<unsigned char>(text.data()[length - 1]) <= 0x20) --length;
  return text.substr(0, length);
}

FUZZ_ORACLE std::string BlanksRemoved(std::string_view text) {
  std::string out(text.size(), '\0');
  char* const kept = out.data();
  std::size_t length = 0;
  for (const char c : text) {
    if (c != ' ') kept[length++] = c;
  }
  out.resize(length);
  return out;
}

FUZZ_ORACLE EntryKind ExpectedKind(std::size_t length, InstallMode mode) {
  const std::size_t plain_up_to = mode == InstallMode::CommServer ? 19 : 39;
  if (length == 0 || length == 40 || length == 100) return EntryKind::None;
  if (length <= plain_up_to) return EntryKind::PlainEntry;
  if (length < 40) return EntryKind::None;
  return length < 100 ? EntryKind::SubdirEntry : EntryKind::ThreeColumnEntry;
}

// The entry `prepared` should give in `mode` (Server and UnixWorkstation alike).
TableEntry ExpectedEntry(std::string_view prepared, InstallMode mode) {
  const auto clean = [mode](std::string_view column) {
    if (mode == InstallMode::CommServer) return Cp1252ToUtf8(BlanksRemoved(column));
    return Cp1252ToUtf8(TrailingControlsRemoved(column));
  };
  TableEntry expected;
  expected.kind = ExpectedKind(prepared.size(), mode);
  switch (expected.kind) {
    case EntryKind::None:
      break;
    case EntryKind::PlainEntry:
      expected.name = Cp1252ToUtf8(prepared);
      break;
    case EntryKind::SubdirEntry:
      expected.name = clean(Cut(prepared, 0, 39));
      expected.directory = Cp1252ToUtf8(prepared.substr(39));
      break;
    case EntryKind::ThreeColumnEntry:
      expected.name = clean(Cut(prepared, 0, 39));
      expected.directory = clean(prepared.substr(39, 60));
      expected.target_name = clean(prepared.substr(99));
      break;
  }
  return expected;
}

void CheckLine(std::string_view raw) {
  const std::string_view prepared = PrepareLine(raw);
  FUZZ_CHECK_EQ("the prepared line is the raw line without its trailing controls",
                TrailingControlsRemoved(raw), prepared);
  FUZZ_CHECK("the prepared line starts the raw line", prepared.data() == raw.data());

  LineKind expected_line_kind = LineKind::Entry;
  if (prepared.empty()) {
    expected_line_kind = LineKind::Empty;
  } else if (prepared.front() == ';') {
    expected_line_kind = LineKind::Comment;
  } else if (prepared == "FLOPPYWECHSEL") {
    expected_line_kind = LineKind::MediumChange;
  }
  FUZZ_CHECK("the kind of line", KindOfLine(prepared) == expected_line_kind);

  const std::string_view name = Cut(prepared, 0, 39);
  FUZZ_CHECK_EQ("NameColumn", name, NameColumn(prepared));
  FUZZ_CHECK_EQ("TargetColumn", Cut(prepared, 99, std::string_view::npos), TargetColumn(prepared));
  FUZZ_CHECK_EQ("DirColumn of a SubdirEntry", Cut(prepared, 39, std::string_view::npos),
                DirColumn(prepared, EntryKind::SubdirEntry));
  FUZZ_CHECK_EQ("DirColumn of a ThreeColumnEntry", Cut(prepared, 39, 60),
                DirColumn(prepared, EntryKind::ThreeColumnEntry));

  std::string_view gauge = name;
  while (!gauge.empty() && gauge.back() == ' ') gauge.remove_suffix(1);
  FUZZ_CHECK_EQ("GaugeName", Cp1252ToUtf8(gauge), GaugeName(prepared));

  // The server and the Unix workstation take a line apart alike, so what they should give is
  // worked out once.
  const TableEntry for_server = ExpectedEntry(prepared, InstallMode::Server);
  const TableEntry for_comm_server = ExpectedEntry(prepared, InstallMode::CommServer);
  for (const InstallMode mode :
       {InstallMode::Server, InstallMode::UnixWorkstation, InstallMode::CommServer}) {
    const TableEntry& expected = mode == InstallMode::CommServer ? for_comm_server : for_server;
    FUZZ_CHECK("KindOfEntry", KindOfEntry(prepared.size(), mode) == expected.kind);
    const TableEntry entry = ReadEntry(prepared, mode);
    FUZZ_CHECK("ReadEntry gives the kind of entry", entry.kind == expected.kind);
    FUZZ_CHECK_EQ("the entry's name", expected.name, entry.name);
    FUZZ_CHECK_EQ("the entry's directory", expected.directory, entry.directory);
    FUZZ_CHECK_EQ("the entry's target name", expected.target_name, entry.target_name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view table(reinterpret_cast<const char*>(data), size);
  setup::fuzz::MemoryDisk disk;
  const std::string folder = "/medium";
  const std::string path = folder + "/Update.tab";
  disk.env().MakeFile(path, table);
  setup::platform::RunState run(disk.env());

  const std::vector<std::string> lines = ReadLines(disk.env(), path);
  const std::vector<std::string_view> expected = ExpectedLines(table);
  FUZZ_CHECK_EQ("the number of lines", std::to_string(expected.size()),
                std::to_string(lines.size()));
  // Taking a line apart depends on nothing but its bytes, so a line met again (an empty one,
  // say) is checked once.
  std::unordered_set<std::string_view> checked;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK_EQ("a line of the table", expected[i], lines[i]);
    if (checked.insert(lines[i]).second) CheckLine(lines[i]);
  }
  // A longer input may hold a line beyond the table's limit, which the reader refuses.
  if (size <= kTableLimits.line_bytes) CheckTableReader(run, folder, expected);
  return 0;
}
