// The copy table Update.tab: a fixed-column text file that lists one file of the medium per
// line and where it goes in the installation. These functions read one line; the table loops
// of the three installation modes are built on them.
//
// Lines are bytes of the Windows-1252 code page, and columns count those bytes; texts handed
// out (names, directories, the gauge name) are decoded to UTF-8 after the columns are cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/input_limits.h"
#include "platform/text_file.h"

namespace setup::table {

enum class InstallMode { Server, UnixWorkstation, CommServer };

// How much of a copy table is read (README, "Limits of input"): a larger table is refused
// before any of it is copied, a longer line (and an entry beyond kMaxTableEntries) where it
// stands.
inline constexpr platform::TextLimits kTableLimits{.file_bytes = platform::kMaxTableFileBytes,
                                                   .line_bytes = platform::kMaxLineBytes};

// The line that marks the end of one medium's table.
inline constexpr std::string_view kMediumChange = "FLOPPYWECHSEL";

// What the user is told at that line; the table is read again once it is confirmed.
inline constexpr std::string_view kInsertNextDisk = "Legen Sie die nächste Diskette ein";

// The prepared line: `raw` without its trailing characters of code 0x20 or less (blanks, tabs,
// other control characters). Leading characters stay.
std::string_view PrepareLine(std::string_view raw);

enum class LineKind {
  Empty,         // nothing left after preparing
  Comment,       // starts with ";" (not after blanks)
  MediumChange,  // exactly "FLOPPYWECHSEL"
  Entry,         // anything else
};

// The kind of a prepared line.
LineKind KindOfLine(std::string_view prepared);

enum class EntryKind {
  None,  // copies nothing, shows nothing
  PlainEntry,
  SubdirEntry,
  ThreeColumnEntry,
};

// The kind of an entry line of length `length` (L) in `mode`: PlainEntry up to 39 characters
// (up to 19 in the communications-server update), SubdirEntry from 41 to 99, ThreeColumnEntry
// from 101 on, None otherwise (0, 40, 100, and 20 to 39 in the communications-server update).
EntryKind KindOfEntry(std::size_t length, InstallMode mode);

// The columns of a prepared line, uncleaned: NameColumn is positions 1 to 39, DirColumn 40 to 99
// in a ThreeColumnEntry and 40 to the end in a SubdirEntry, TargetColumn 100 to the end. A
// column past the end of the line is empty.
std::string_view NameColumn(std::string_view prepared);
std::string_view DirColumn(std::string_view prepared, EntryKind kind);
std::string_view TargetColumn(std::string_view prepared);

// An entry line taken apart and cleaned for its mode.
struct TableEntry {
  EntryKind kind = EntryKind::None;
  std::string name;         // the source below SourceDir (for a PlainEntry the whole line)
  std::string directory;    // SubdirEntry, ThreeColumnEntry: the DirColumn
  std::string target_name;  // ThreeColumnEntry: the TargetColumn
};

// Takes an entry line apart. Columns lose their trailing characters of code 0x20 or less;
// in the communications-server update instead every blank (0x20) is removed from the name of a
// SubdirEntry and from all three columns of a ThreeColumnEntry. The DirColumn of a SubdirEntry
// is never cleaned, and a PlainEntry is the whole prepared line unchanged.
TableEntry ReadEntry(std::string_view prepared, InstallMode mode);

// The name under which the gauge is prepared for a line: its first 39 characters without
// trailing blanks (0x20 only).
std::string GaugeName(std::string_view prepared);

}  // namespace setup::table
