#include "backup/record_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "backup/journal.h"
#include "platform/env.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::backup {
namespace {

using testing::TempDir;

// The place follows the folder, not its spelling: whoever starts next finds it.
TEST(RecordPlace, IsBesideTheFolderHoweverItIsSpelled) {
  TempDir dir;
  platform::Env& env = platform::PosixEnvironment();
  dir.MakeDir("Palix Server");
  ASSERT_EQ(::symlink(dir.Path("Palix Server").c_str(), dir.Path("verweis").c_str()), 0);
  const std::string place = dir.Path(".Palix Server.unvollendetes-update");
  for (const std::string& spelling :
       {dir.Path("Palix Server"), dir.Path("Palix Server/"), dir.Path("verweis"),
        dir.Path("Palix Server/../Palix Server")}) {
    EXPECT_EQ(RecordPlaceOf(env, spelling), place) << spelling;
  }
  EXPECT_EQ(RecordPlaceOf(env, "/"), "");
  EXPECT_EQ(RecordPlaceOf(env, ""), "");
}

// Only a record that root or the user running the program made, and that nobody else may
// change, is one: a restore as root would carry out whatever a planted journal says.
TEST(RecordPlace, OnlyARecordOfOursIsFound) {
  static const struct {
    const char* what;
    std::function<void(const std::string& place, TempDir& dir)> make;
    bool found;
    bool refused;
  } cases[] = {
      {"nothing there", [](const std::string&, TempDir&) {}, false, false},
      {"a folder of ours",
       [](const std::string& place, TempDir&) { ASSERT_EQ(::mkdir(place.c_str(), 0700), 0); }, true,
       false},
      {"a link of ours to a backup",
       [](const std::string& place, TempDir& dir) {
         dir.MakeDir("Sicherung");
         ASSERT_EQ(::symlink(dir.Path("Sicherung").c_str(), place.c_str()), 0);
       },
       true, false},
      {"a folder others may write",
       [](const std::string& place, TempDir&) {
         ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(place.c_str(), 0777), 0);
       },
       false, true},
      {"a file",
       [](const std::string& place, TempDir& dir) {
         dir.Write(std::filesystem::path(place).filename().string(), "x");
       },
       false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    platform::Env& env = platform::PosixEnvironment();
    dir.MakeDir("inst");
    const std::string place = RecordPlaceOf(env, dir.Path("inst"));
    c.make(place, dir);
    if (::testing::Test::HasFatalFailure()) return;
    std::optional<UnfinishedUpdate> found;
    bool refused = false;
    try {
      found = FindUnfinishedUpdate(env, dir.Path("inst"));
    } catch (const BackupError&) {
      refused = true;
    }
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    EXPECT_EQ(refused, c.refused) << c.what;
  }
}

// A removal that a kill cut short leaves the record under its removal name: it is never taken
// for an unfinished update, and the next look gives its space back, unless its process may
// still be at it. One named with the looking process's own number was left before a restart
// and is given back too.
TEST(RecordPlace, ARemovalCutShortIsFinishedAndNeverAnUnfinishedUpdate) {
  TempDir dir;
  platform::Env& env = platform::PosixEnvironment();
  dir.MakeDir("inst");
  const std::string place = RecordPlaceOf(env, dir.Path("inst"));
  const std::string ended = place + ".entfernen-999999999";  // no such process
  const std::string running = place + ".entfernen-" + std::to_string(::getppid());
  const std::string own_number = place + ".entfernen-" + std::to_string(::getpid());
  for (const std::string& left : {ended, running, own_number}) {
    ASSERT_EQ(::mkdir(left.c_str(), 0700), 0);
    testing::WriteFile(left + "/journal.jsonl", "{}\n");
  }
  EXPECT_FALSE(FindUnfinishedUpdate(env, dir.Path("inst")));
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_FALSE(std::filesystem::exists(own_number));
}

// A record is gone from its place at once, and its files soon after, without waiting for them.
TEST(RecordPlace, ARemovedRecordIsGoneAtOnceAndItsFilesSoonAfter) {
  TempDir dir;
  platform::Env& env = platform::PosixEnvironment();
  dir.MakeDir("inst");
  const std::string place = RecordPlaceOf(env, dir.Path("inst"));
  ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
  testing::WriteFile(place + "/files/000001", "alt");
  platform::RunState run(env);
  RemoveRecord(run, place);
  EXPECT_FALSE(std::filesystem::exists(place));
  const std::string removal = place + ".entfernen-" + std::to_string(::getpid());
  for (int i = 0; i < 500 && std::filesystem::exists(removal); ++i) ::usleep(10000);
  EXPECT_FALSE(std::filesystem::exists(removal));
}

}  // namespace
}  // namespace setup::backup
