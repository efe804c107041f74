#include "platform/installation_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/folder_index.h"
#include "platform/ini_file.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "platform/text_file.h"
#include "testing/snapshot.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::Snapshot;
using setup::testing::TempDir;

// Each change the platform makes, at a path through the link "inst/LINK" to the folder
// "outside"; true iff it reports success.
struct Change {
  const char* what;
  std::function<bool(RunState& run, const std::string& inst)> apply;
};

bool Threw(const std::function<void()>& f) {
  try {
    f();
  } catch (const IoError&) {
    return true;
  }
  return false;
}

// True iff `f` returned true without throwing IoError.
bool Succeeded(const std::function<bool()>& f) {
  bool result = false;
  return !Threw([&] { result = f(); }) && result;
}

const Change kChanges[] = {
    {"make a folder",
     [](RunState& run, const std::string& i) { return CreateDirectories(run, i + "/LINK/NEU"); }},
    {"delete",
     [](RunState& run, const std::string& i) { return DeleteFile(run, i + "/LINK/ALT.TXT"); }},
    // A rename or copy (the history's, Server.ini's) refused at a link throws, as a read-only
    // history or Server.ini stops the run.
    {"rename out of it",
     [](RunState& run, const std::string& i) {
       return Succeeded([&] { return RenameFile(run, i + "/LINK/ALT.TXT", i + "/WEG.TXT"); });
     }},
    {"rename into it",
     [](RunState& run, const std::string& i) {
       return Succeeded([&] { return RenameFile(run, i + "/EIGEN.TXT", i + "/LINK/EIGEN.TXT"); });
     }},
    {"copy into it",
     [](RunState& run, const std::string& i) {
       return Succeeded([&] { return CopyFileIfAbsent(run, i + "/EIGEN.TXT", i + "/LINK/K.TXT"); });
     }},
    {"append",
     [](RunState& run, const std::string& i) {
       return !Threw([&] { AppendLine(run, i + "/LINK/ALT.TXT", "Zeile"); });
     }},
    {"write a key",
     [](RunState& run, const std::string& i) {
       return !Threw([&] { IniFile(run, i + "/LINK/ALT.TXT").WriteString("S", "K", "v"); });
     }},
};

// Below the installation a change follows a link only of root, of the installation's owner or
// of the user we run as; reads follow any link. Outside the rule's scope every link is followed.
TEST(InstallationLinks, AChangeThroughAnotherUsersLinkIsRefusedAndReadsStillFollow) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a link to another user (lchown)";
  }
  for (const Change& change : kChanges) {
    for (const uid_t owner : {uid_t{0}, uid_t{65534}}) {
      for (const bool in_scope : {true, false}) {
        const std::string what = std::string(change.what) + ", link of uid " +
                                 std::to_string(owner) + (in_scope ? "" : ", no rule");
        TempDir dir;
        dir.Write("outside/ALT.TXT", "[S]\r\nK=alt\r\n");
        dir.Write("inst/EIGEN.TXT", "eigen");
        const std::string link = dir.Path("inst/LINK");
        ASSERT_EQ(::symlink(dir.Path("outside").c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
        const std::string outside = Snapshot(dir.Path("outside"));

        RunState run(PosixEnvironment());
        const FolderIndexScope index(run);
        std::optional<InstallationLinks> rule;
        if (in_scope) rule.emplace(run, dir.Path("inst"));
        EXPECT_TRUE(FileExists(run, dir.Path("inst/LINK/ALT.TXT"))) << what;
        EXPECT_EQ(IniFile(run, dir.Path("inst/LINK/ALT.TXT")).ReadString("S", "K", ""), "alt")
            << what;
        const bool forbidden = in_scope && owner != 0;
        EXPECT_EQ(change.apply(run, dir.Path("inst")), !forbidden) << what;
        if (forbidden) {
          EXPECT_EQ(Snapshot(dir.Path("outside")), outside) << what;
          EXPECT_EQ(dir.Read("inst/EIGEN.TXT"), "eigen") << what;
        } else {
          EXPECT_NE(Snapshot(dir.Path("outside")), outside) << what;
        }
      }
    }
  }
}

// The rule holds for a link that appears after the lookup, too: a folder that the folder index
// has read as a folder is swapped for a link of another user, and each change through it is
// refused all the same, as the folder of the change is walked when the change is made
// (held_folder.h), not taken from the index. The folder kept open after an earlier change there
// is the folder that was checked; it is walked afresh once the indexed folders are forgotten.
TEST(InstallationLinks, AFolderSwappedForAnotherUsersLinkAfterTheLookupTakesNoChange) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a link to another user (lchown)";
  }
  for (const Change& change : kChanges) {
    for (const bool forget : {false, true}) {
      const std::string what =
          std::string(change.what) + (forget ? ", indexed folders forgotten" : "");
      TempDir dir;
      dir.Write("outside/ALT.TXT", "[S]\r\nK=alt\r\n");
      dir.Write("inst/EIGEN.TXT", "eigen");
      dir.Write("inst/LINK/ALT.TXT", "[S]\r\nK=alt\r\n");
      const std::string outside = Snapshot(dir.Path("outside"));

      RunState run(PosixEnvironment());
      const FolderIndexScope index(run);
      const InstallationLinks rule(run, dir.Path("inst"));
      // The index learns LINK as a folder, and the walk keeps it open after a change there.
      EXPECT_TRUE(FileExists(run, dir.Path("inst/LINK/ALT.TXT"))) << what;
      EXPECT_TRUE(
          CopyFileIfAbsent(run, dir.Path("inst/EIGEN.TXT"), dir.Path("inst/LINK/VORHER.TXT")))
          << what;
      const std::string link = dir.Path("inst/LINK");
      ASSERT_EQ(::rename(link.c_str(), dir.Path("inst/LINK.weg").c_str()), 0) << what;
      ASSERT_EQ(::symlink(dir.Path("outside").c_str(), link.c_str()), 0) << what;
      ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0) << what;
      if (forget) ForgetIndexedFolders(run);

      const bool made = change.apply(run, dir.Path("inst"));
      // A folder walked afresh meets the link and refuses it; the folder kept open from the
      // copy before is the one that was checked, moved away now: a change may land there, never
      // outside.
      if (forget) {
        EXPECT_FALSE(made) << what;
      }
      EXPECT_EQ(Snapshot(dir.Path("outside")), outside) << what;
      EXPECT_EQ(dir.Read("inst/EIGEN.TXT"), "eigen") << what;
    }
  }
}

}  // namespace
}  // namespace setup::platform
