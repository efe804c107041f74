// The fixed columns of a copy-table entry line. Columns are counted from 1, as the author of a
// table counts them and as the check's findings name them; ByteOffset turns one into the
// position of its byte in the line.
#pragma once

#include <cstddef>

namespace setup::table {

// NameColumn: columns 1 to 39. A line of at most this many characters is a PlainEntry, the
// whole line its name.
inline constexpr std::size_t kNameColumns = 39;

// In the communications-server update a PlainEntry is at most this many characters long.
inline constexpr std::size_t kCommServerPlainColumns = 19;

// DirColumn starts here; it ends before the TargetColumn in a ThreeColumnEntry and at the end of
// the line in a SubdirEntry. A line that ends exactly here is no entry.
inline constexpr std::size_t kDirColumn = kNameColumns + 1;

// TargetColumn starts here and runs to the end of the line. A line that ends exactly here is no
// entry.
inline constexpr std::size_t kTargetColumn = 100;

// The position in the line's bytes (counted from 0) of `column` (counted from 1).
constexpr std::size_t ByteOffset(std::size_t column) { return column - 1; }

}  // namespace setup::table
