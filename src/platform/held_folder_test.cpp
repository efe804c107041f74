#include "platform/held_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/installation_links.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// The device and inode of the folder open as `fd`, or of the folder at `path`: which folder a
// walk reached.
std::string Identity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}
std::string IdentityOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? Identity(st) : "none";
}
std::string IdentityOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? Identity(st) : "none";
}

// Where the walk from the installation leads for each kind of way, with the link rule in force
// and without it: through folders, through a link of root's (followed), through a link of
// another user's (refused below the installation, followed outside the rule), by ".." back within
// the installation and out of it, to the installation itself, and to a folder outside.
TEST(OpenHeldFolder, WalksFromTheInstallationAndFollowsOnlyTheLinksTheRuleAllows) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a link to another user (lchown)";
  }
  static const struct {
    const char* what;
    const char* folder;   // below the scratch folder
    const char* reaches;  // the folder it leads to ("" when refused)
    int error;            // with the rule in force when refused
  } cases[] = {
      {"folders", "inst/A/B", "inst/A/B", 0},
      {"the installation itself", "inst", "inst", 0},
      {"a link of root's", "inst/ROOT/X", "outside/X", 0},
      {"a link of another user's", "inst/FREMD/X", "", EACCES},
      {"a link of another user's, last", "inst/FREMD", "", EACCES},
      {"a file on the way", "inst/A/DATEI/X", "", ENOTDIR},
      {"a missing folder", "inst/A/FEHLT", "", ENOENT},
      {"'..' within", "inst/A/B/../B", "inst/A/B", 0},
      {"'..' out of it", "inst/A/../../outside", "", EACCES},
      {"a folder outside", "outside/X", "outside/X", 0},
  };
  for (const bool rule_in_force : {true, false}) {
    TempDir dir;
    dir.MakeDir("inst/A/B");
    dir.Write("inst/A/DATEI", "");
    dir.MakeDir("outside/X");
    ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("inst/ROOT").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("inst/FREMD").c_str()), 0);
    ASSERT_EQ(::lchown(dir.Path("inst/FREMD").c_str(), 65534, 65534), 0);
    RunState run(PosixEnvironment());
    std::optional<InstallationLinks> rule;
    if (rule_in_force) rule.emplace(run, dir.Path("inst"));
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (rule_in_force ? "" : ", no rule");
      ForgetHeldFolders(run);
      errno = 0;
      const UniqueFd held = OpenHeldFolder(run, dir.Path(c.folder));
      const bool refused = rule_in_force ? c.error != 0 : c.error == ENOTDIR || c.error == ENOENT;
      if (refused) {
        EXPECT_FALSE(held.valid()) << what;
        EXPECT_EQ(errno, c.error) << what;
        continue;
      }
      ASSERT_TRUE(held.valid()) << what << ": " << errno;
      const std::string reaches =
          rule_in_force || std::string(c.reaches) != "" ? c.reaches : c.folder;
      EXPECT_EQ(IdentityOf(held.get()), IdentityOf(dir.Path(reaches))) << what;
    }
  }
}

// The folder walked last is kept open and given out again for the next change there: it is the
// folder that was checked, wherever it has gone since; once forgotten, the walk meets what the
// name holds now.
TEST(OpenHeldFolder, KeepsTheFolderWalkedLastUntilItIsForgotten) {
  TempDir dir;
  dir.MakeDir("inst/A");
  RunState run(PosixEnvironment());
  const InstallationLinks rule(run, dir.Path("inst"));
  const std::string first = IdentityOf(OpenHeldFolder(run, dir.Path("inst/A")).get());
  ASSERT_EQ(first, IdentityOf(dir.Path("inst/A")));
  ASSERT_EQ(::rename(dir.Path("inst/A").c_str(), dir.Path("inst/A.weg").c_str()), 0);
  dir.MakeDir("inst/A");

  EXPECT_EQ(IdentityOf(OpenHeldFolder(run, dir.Path("inst/A")).get()), first);
  ForgetHeldFolders(run);
  EXPECT_EQ(IdentityOf(OpenHeldFolder(run, dir.Path("inst/A")).get()),
            IdentityOf(dir.Path("inst/A")));
  EXPECT_NE(IdentityOf(dir.Path("inst/A")), first);
}

// The installation folder is the one the rule opened when it began, even when its name has been
// given to another folder since: the walk starts there, and so does a change in the installation
// folder itself.
TEST(OpenHeldFolder, StartsFromTheInstallationFolderTheRuleHolds) {
  TempDir dir;
  dir.MakeDir("inst/A");
  const std::string installation = IdentityOf(dir.Path("inst"));
  const std::string a = IdentityOf(dir.Path("inst/A"));
  RunState run(PosixEnvironment());
  const InstallationLinks rule(run, dir.Path("inst"));
  ASSERT_EQ(::rename(dir.Path("inst").c_str(), dir.Path("inst.weg").c_str()), 0);
  dir.MakeDir("inst/A");

  EXPECT_EQ(IdentityOf(OpenHeldFolder(run, dir.Path("inst")).get()), installation);
  ForgetHeldFolders(run);
  EXPECT_EQ(IdentityOf(OpenHeldFolder(run, dir.Path("inst/A")).get()), a);
}

}  // namespace
}  // namespace setup::platform
