/*
 * Walks the tables of successive disks one prepared, classified line at a time; Open restarts the
 * numbering but leaves the line buffer untouched.
 */
#include "table/table_reader.h"

#include "platform/paths.h"

namespace setup::table {

bool TableReader::Open(std::string_view disk_dir) {
  table_path_ = platform::JoinPath(disk_dir, "Update.tab");
  number_ = 0;
  return file_.Open(table_path_);
}

bool TableReader::Read(TableLine* line) {
  line->number = ++number_;
  const bool read = file_.ReadLine(&bytes_);
  line->prepared = PrepareLine(bytes_);
  line->kind = KindOfLine(line->prepared);
  return read;
}

}  // namespace setup::table
