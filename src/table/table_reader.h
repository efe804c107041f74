// The one reader of a disk's copy table: the table loop and the check of a medium both walk
// Update.tab through it, so that they see the same lines, under the same numbers, against the
// same limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/input_limits.h"
#include "platform/text_file.h"
#include "table/update_table.h"

namespace setup::table {

// One line of a copy table, prepared and classified.
struct TableLine {
  int number = 0;             // counted from 1 in its disk's table
  std::string_view prepared;  // PrepareLine of its bytes; valid until the reader reads again
  LineKind kind = LineKind::Empty;
};

// Reads the Update.tab of one disk after another, a line at a time, within kTableLimits, and
// counts the entries of all of them against kMaxTableEntries.
class TableReader {
 public:
  // Tables looked up and read in `run`.
  explicit TableReader(platform::RunState& run) : file_(run, kTableLimits) {}

  // Opens the Update.tab in `disk_dir` (found without regard to case) and numbers its lines
  // from 1; closes the table opened before. The line read last stays readable. Returns false
  // with errno set as TextFileReader::Open sets it: EFBIG for a table beyond its limit.
  bool Open(std::string_view disk_dir);

  // The table opened last as asked for (the disk's folder joined with "Update.tab"), and as it
  // was found.
  const std::string& table_path() const { return table_path_; }
  const std::string& path() const { return file_.path(); }

  // Closes the table. Returns false if closing failed.
  bool Close() { return file_.Close(); }

  // True iff the table has no line left. Throws IoError when that cannot be told.
  bool AtEnd() { return file_.AtEnd(); }

  // The number of the line that the next Read reads.
  int next_number() const { return number_ + 1; }

  // Reads the next line into *line. Returns false when reading failed; *line then holds what
  // was read of it before the failure. Throws InputTooLarge for a line beyond its limit, or
  // when the table grows beyond its own.
  bool Read(TableLine* line);

  // Counts an entry line just read among the entries of every table read so far. Returns
  // false once there are more than kMaxTableEntries: the update stops at that line.
  bool CountEntry() { return ++entries_ <= platform::kMaxTableEntries; }

  // The entries counted so far.
  std::size_t entries() const { return entries_; }

 private:
  platform::TextFileReader file_;
  std::string table_path_;
  std::string bytes_;  // of the line read last
  int number_ = 0;     // of the line read last
  std::size_t entries_ = 0;
};

}  // namespace setup::table
