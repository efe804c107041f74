#include "table/update_table.h"

#include "platform/code_page.h"
#include "table/table_columns.h"

namespace setup::table {
namespace {

// The `width` bytes of `line` from `column` on; empty past the end of the line.
std::string_view Column(std::string_view line, std::size_t column, std::size_t width) {
  const std::size_t start = ByteOffset(column);
  // substr throws for a start beyond the end; a width beyond it, npos included, is merely
  // shortened.
  if (start >= line.size()) return {};
  return line.substr(start, width);
}

std::string Decode(std::string_view bytes) { return platform::Cp1252ToUtf8(bytes); }

// A column without its blanks, decoded: the pieces between blanks are decoded one after the
// other, without a copy of the column first.
std::string DecodeWithoutBlanks(std::string_view column) {
  std::string out;
  out.reserve(column.size());
  for (;;) {
    const std::size_t blank = column.find(' ');
    platform::AppendCp1252AsUtf8(column.substr(0, blank), out);
    if (blank == std::string_view::npos) return out;
    column.remove_prefix(blank + 1);
  }
}

}  // namespace

// Compares as unsigned, since with a signed char a trailing umlaut such as 0xDC would be negative
// and be stripped. The result points into `raw`.
std::string_view PrepareLine(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  return raw;
}

LineKind KindOfLine(std::string_view prepared) {
  if (prepared.empty()) return LineKind::Empty;
  if (prepared.front() == ';') return LineKind::Comment;
  if (prepared == kMediumChange) return LineKind::MediumChange;
  return LineKind::Entry;
}

EntryKind KindOfEntry(std::size_t length, InstallMode mode) {
  const std::size_t plain_up_to =
      mode == InstallMode::CommServer ? kCommServerPlainColumns : kNameColumns;
  // Zero must be caught first, or it would pass as a plain entry.
  if (length == 0) return EntryKind::None;
  if (length <= plain_up_to) return EntryKind::PlainEntry;
  if (length > kDirColumn && length < kTargetColumn) return EntryKind::SubdirEntry;
  if (length > kTargetColumn) return EntryKind::ThreeColumnEntry;
  return EntryKind::None;
}

std::string_view NameColumn(std::string_view prepared) { return Column(prepared, 1, kNameColumns); }

std::string_view DirColumn(std::string_view prepared, EntryKind kind) {
  return Column(
      prepared, kDirColumn,
      kind == EntryKind::ThreeColumnEntry ? kTargetColumn - kDirColumn : std::string_view::npos);
}

std::string_view TargetColumn(std::string_view prepared) {
  return Column(prepared, kTargetColumn, std::string_view::npos);
}

TableEntry ReadEntry(std::string_view prepared, InstallMode mode) {
  TableEntry entry;
  entry.kind = KindOfEntry(prepared.size(), mode);
  const bool comm_server = mode == InstallMode::CommServer;
  auto clean = [comm_server](std::string_view column) {
    return comm_server ? DecodeWithoutBlanks(column) : Decode(PrepareLine(column));
  };
  switch (entry.kind) {
    case EntryKind::None:
      break;
    case EntryKind::PlainEntry:
      entry.name = Decode(prepared);
      break;
    case EntryKind::SubdirEntry:
      entry.name = clean(NameColumn(prepared));
      entry.directory = Decode(DirColumn(prepared, entry.kind));
      break;
    case EntryKind::ThreeColumnEntry:
      entry.name = clean(NameColumn(prepared));
      entry.directory = clean(DirColumn(prepared, entry.kind));
      entry.target_name = clean(TargetColumn(prepared));
      break;
  }
  return entry;
}

std::string GaugeName(std::string_view prepared) {
  std::string_view name = NameColumn(prepared);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return Decode(name);
}

}  // namespace setup::table
