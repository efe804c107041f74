// The backup's own file operations work on the environment they are handed, whatever the
// process has in place: here a file system in memory that nothing puts in place, whose paths
// do not exist on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "backup/durable.h"
#include "backup/path_state.h"
#include "backup/record_place.h"
#include "backup/sha256.h"
#include "testing/memory_env.h"

namespace setup::backup {
namespace {

constexpr char kContent[] = "altes Programm";

struct InMemory {
  testing::MemoryEnv env;

  InMemory() {
    env.MakeFile("/srv/inst/PROG.DLL", kContent, 0640);
    env.MakeLink("/srv/inst/AKTUELL", "PROG.DLL");
    env.MakeFolder("/srv/leer");
  }
};

TEST(BackupOnTheEnvironmentHandedOver, LooksAtWhatItHolds) {
  InMemory m;
  const std::optional<PathState> file = Observe(m.env, "/srv/inst/PROG.DLL", /*with_digest=*/true);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, PathState::Kind::File);
  EXPECT_EQ(file->size, static_cast<std::int64_t>(sizeof kContent - 1));
  EXPECT_EQ(file->mode, 0640u);
  EXPECT_EQ(file->sha256, Sha256Hex(kContent));
  EXPECT_EQ(Sha256OfFile(m.env, "/srv/inst/PROG.DLL"), Sha256Hex(kContent));

  const std::optional<PathState> link = Observe(m.env, "/srv/inst/AKTUELL", false);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, PathState::Kind::Link);
  EXPECT_EQ(link->link_target, "PROG.DLL");
  EXPECT_EQ(LinkTarget(m.env, "/srv/inst/AKTUELL"), "PROG.DLL");

  PathState current = *Observe(m.env, "/srv/inst/PROG.DLL", false);
  EXPECT_TRUE(Holds(m.env, "/srv/inst/PROG.DLL", current, *file));
  EXPECT_EQ(FolderIsEmpty(m.env, "/srv/leer"), true);
  EXPECT_EQ(FolderIsEmpty(m.env, "/srv/inst"), false);
}

TEST(BackupOnTheEnvironmentHandedOver, CopiesAndRemovesThere) {
  InMemory m;
  m.env.MakeFolder("/srv/sicherung");
  EXPECT_EQ(CopyFile(m.env, "/srv/inst/PROG.DLL", "/srv/sicherung/000001", 0600, /*flush=*/true),
            Sha256Hex(kContent));
  EXPECT_EQ(m.env.ReadFile("/srv/sicherung/000001"), kContent);
  SyncFile(m.env, "/srv/sicherung/000001");

  RemoveTree(m.env, "/srv/sicherung");
  struct stat st;
  EXPECT_NE(m.env.LinkStat("/srv/sicherung", &st), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(BackupOnTheEnvironmentHandedOver, FindsTheRecordOfAnUnfinishedUpdateThere) {
  InMemory m;
  EXPECT_EQ(RecordPlaceOf(m.env, "/srv/inst"), "/srv/.inst.unvollendetes-update");
  EXPECT_FALSE(FindUnfinishedUpdate(m.env, "/srv/inst"));
  m.env.MakeFolder("/srv/.inst.unvollendetes-update", 0700);
  m.env.MakeFile("/srv/.inst.unvollendetes-update/journal.jsonl", "", 0600);
  const std::optional<UnfinishedUpdate> found = FindUnfinishedUpdate(m.env, "/srv/inst");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->backup_dir, "/srv/.inst.unvollendetes-update");
}

}  // namespace
}  // namespace setup::backup
