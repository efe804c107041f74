#include "table/table_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::table {
namespace {

using setup::testing::TempDir;

struct ExpectedLine {
  int number;
  std::string prepared;
  LineKind kind;
};

// Every line left in the reader's table, as the reader gives it.
std::vector<ExpectedLine> ReadAll(TableReader& reader) {
  std::vector<ExpectedLine> lines;
  TableLine line;
  while (!reader.AtEnd()) {
    EXPECT_TRUE(reader.Read(&line));
    lines.push_back({line.number, std::string(line.prepared), line.kind});
  }
  return lines;
}

bool operator==(const ExpectedLine& a, const ExpectedLine& b) {
  return a.number == b.number && a.prepared == b.prepared && a.kind == b.kind;
}

void PrintTo(const ExpectedLine& line, std::ostream* out) {
  *out << line.number << ": \"" << line.prepared << "\" kind " << static_cast<int>(line.kind);
}

TEST(TableReader, GivesEveryLineNumberedPreparedAndClassified) {
  TempDir disk;
  // The table's name is found without regard to case; blank and comment lines count too.
  disk.Write("UPDATE.TAB",
             "A.TXT \t\r\n\r\n  ; no comment\r\n;Kommentar\r\nFLOPPYWECHSEL\r\nB.TXT");
  platform::RunState run(platform::PosixEnvironment());
  TableReader reader(run);
  ASSERT_TRUE(reader.Open(disk.path()));
  EXPECT_EQ(reader.table_path(), disk.path() + "/Update.tab");
  EXPECT_EQ(ReadAll(reader), (std::vector<ExpectedLine>{
                                 {1, "A.TXT", LineKind::Entry},
                                 {2, "", LineKind::Empty},
                                 {3, "  ; no comment", LineKind::Entry},
                                 {4, ";Kommentar", LineKind::Comment},
                                 {5, "FLOPPYWECHSEL", LineKind::MediumChange},
                                 {6, "B.TXT", LineKind::Entry},
                             }));
}

// At a medium change the table loop goes on with the next disk's table, numbered afresh, and
// still prepares the gauge with the line that asked for the disk.
TEST(TableReader, TheNextDiskIsNumberedFromOneAndTheLastLineStays) {
  TempDir one, two;
  one.Write("Update.tab", "A.TXT\r\nFLOPPYWECHSEL\r\nnie gelesen\r\n");
  two.Write("Update.tab", "B.TXT\r\n");
  platform::RunState run(platform::PosixEnvironment());
  TableReader reader(run);
  ASSERT_TRUE(reader.Open(one.path()));
  TableLine line;
  ASSERT_TRUE(reader.Read(&line));
  ASSERT_TRUE(reader.Read(&line));
  ASSERT_EQ(line.kind, LineKind::MediumChange);
  ASSERT_TRUE(reader.Close());
  ASSERT_TRUE(reader.Open(two.path()));
  EXPECT_EQ(line.prepared, "FLOPPYWECHSEL");
  EXPECT_EQ(reader.next_number(), 1);
  EXPECT_EQ(ReadAll(reader), (std::vector<ExpectedLine>{{1, "B.TXT", LineKind::Entry}}));
}

TEST(TableReader, AMissingTableDoesNotOpen) {
  TempDir disk;
  platform::RunState run(platform::PosixEnvironment());
  TableReader reader(run);
  EXPECT_FALSE(reader.Open(disk.path()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(reader.table_path(), disk.path() + "/Update.tab");
}

// The limit holds for the entries of all disks together, not for each table.
TEST(TableReader, CountsTheEntriesOfAllDisksAgainstOneLimit) {
  platform::RunState run(platform::PosixEnvironment());
  TableReader reader(run);
  for (std::size_t i = 1; i <= platform::kMaxTableEntries; ++i) {
    ASSERT_TRUE(reader.CountEntry()) << "entry " << i;
    if (i == platform::kMaxTableEntries / 2) {
      TempDir next;
      next.Write("Update.tab", "A.TXT\r\n");
      ASSERT_TRUE(reader.Open(next.path()));
    }
  }
  EXPECT_FALSE(reader.CountEntry());
  EXPECT_EQ(reader.entries(), platform::kMaxTableEntries + 1);
}

}  // namespace
}  // namespace setup::table
