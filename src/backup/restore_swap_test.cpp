// A folder of the installation swapped for a link between the restore's judging of the paths and
// its changes: whoever may write a folder of the installation can do that while a restore runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "backup/backup_recorder.h"
#include "backup/restore.h"
#include "platform/io_error.h"
#include "platform/run_state.h"
#include "testing/recorded_changes.h"
#include "testing/server_installation.h"
#include "testing/snapshot.h"
#include "testing/temp_dir.h"

namespace setup::backup {
namespace {

using testing::Delete;
using testing::Install;
using testing::MakeFolder;
using testing::RecordAndCarryOut;
using testing::RecordedChange;
using testing::Snapshot;
using testing::TempDir;

// Each kind of change a restore makes in the folder SUB0: a replaced file put back, a deleted one
// put back, a new file removed, a new folder removed. SUB0 is renamed and a link of another user
// to a folder outside takes its name once the restore has judged every path: the change fails
// as a change behind a refused link does (EACCES, naming the entry), and nothing outside the
// installation is made, written or removed.
TEST(RestoreSwap, AFolderSwappedForALinkAfterTheJudgingLeadsNothingOutside) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the planted link to another user (lchown)";
  }
  static const struct {
    const char* what;
    const char* entry;  // below the installation
    std::function<std::vector<RecordedChange>(platform::RunState& run, const std::string& inst)>
        changes;
  } cases[] = {
      {"a replaced file put back", "SUB0/A.DAT",
       [](platform::RunState& run, const std::string& i) {
         return std::vector{Install(run, i + "/SUB0/A.DAT", "neu")};
       }},
      {"a deleted file put back", "SUB0/A.DAT",
       [](platform::RunState& run, const std::string& i) {
         return std::vector{Delete(run, i + "/SUB0/A.DAT")};
       }},
      {"a new file removed", "SUB0/N.DAT",
       [](platform::RunState& run, const std::string& i) {
         return std::vector{Install(run, i + "/SUB0/N.DAT", "neu")};
       }},
      {"a new folder removed", "SUB0/LEER",
       [](platform::RunState& run, const std::string& i) {
         return std::vector{MakeFolder(run, i + "/SUB0/LEER")};
       }},
  };
  for (const auto& c : cases) {
    TempDir d;
    const std::string inst = d.Path("inst");
    testing::LayOutInstallationToBackUp(inst);
    d.Write("inst/SUB0/A.DAT", "alt");
    // Where the link will lead: a folder outside with the same names.
    d.Write("outside/A.DAT", "fremd");
    d.Write("outside/N.DAT", "fremd");
    d.MakeDir("outside/LEER");
    {
      platform::RunState update(platform::PosixEnvironment());
      auto started = BackupRecorder::Start(update.env, d.Path("backup"), inst);
      ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BackupRecorder>>(started)) << c.what;
      auto& recorder = *std::get<std::unique_ptr<BackupRecorder>>(started);
      RecordAndCarryOut(update, recorder, c.changes(update, inst));
      recorder.Close(update);
    }
    const std::string outside = Snapshot(d.Path("outside"));
    const std::string sub0 = inst + "/SUB0";
    const auto swap = [&] {
      ASSERT_EQ(::rename(sub0.c_str(), (inst + "/SUB0.weg").c_str()), 0);
      ASSERT_EQ(::symlink(d.Path("outside").c_str(), sub0.c_str()), 0);
      ASSERT_EQ(::lchown(sub0.c_str(), 65534, 65534), 0);
    };

    int refused = 0;
    std::string refused_path;
    try {
      platform::RunState run(platform::PosixEnvironment());
      const RestoreReport report = Restore(run, d.Path("backup"), inst, swap);
      EXPECT_EQ(report.conflicts, std::vector<std::string>{}) << c.what;
    } catch (const platform::IoError& error) {
      refused = error.code();
      refused_path = error.path();
    }
    EXPECT_EQ(Snapshot(d.Path("outside")), outside) << c.what;
    struct stat st;
    EXPECT_TRUE(::lstat(sub0.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        << c.what << ": the link was moved or replaced";
    EXPECT_EQ(refused, EACCES) << c.what;
    EXPECT_EQ(refused_path, inst + "/" + c.entry) << c.what;
  }
}

}  // namespace
}  // namespace setup::backup
