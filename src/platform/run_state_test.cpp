#include "platform/run_state.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/folder_index.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// What one run keeps is its own: the folder index of a run serves its lookups and no other
// run's, however many runs there are at once.
TEST(RunState, TheFolderIndexOfARunServesOnlyItsOwnLookups) {
  TempDir dir;
  dir.Write("Folder/File.txt", "x");
  const std::string asked = dir.Path("FOLDER/file.TXT");
  RunState indexed(PosixEnvironment());
  RunState other(PosixEnvironment());
  const FolderIndexScope scope(indexed);

  ASSERT_TRUE(FileExists(indexed, asked));
  const std::uint64_t read_once = FolderListingsRead(indexed);
  EXPECT_GT(read_once, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(FileExists(indexed, asked));
    EXPECT_TRUE(FileExists(other, asked));
  }
  EXPECT_EQ(FolderListingsRead(indexed), read_once);
  // Without an index of its own, each lookup of the other run lists the two folders whose names
  // it spells in another case.
  EXPECT_EQ(FolderListingsRead(other), 6u);
}

}  // namespace
}  // namespace setup::platform
