#include "platform/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/io_error.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

TEST(ReplacementFile, ReplacesTheTargetOnlyOnCommit) {
  RunState run(PosixEnvironment());
  // Names from one byte to the longest a file system allows: the temporary name beside them
  // must fit as well.
  for (const std::size_t length : {std::size_t{1}, std::size_t{200}, std::size_t{NAME_MAX}}) {
    TempDir dir;
    const std::string name(length, 'N');
    dir.Write(name, "old");
    {
      ReplacementFile discarded(run);
      ASSERT_TRUE(discarded.Create(dir.Path(name))) << length << ": " << std::strerror(errno);
      ASSERT_TRUE(WriteAll(run.env, discarded.fd(), "never"));
      EXPECT_EQ(dir.Read(name), "old");
      discarded.Discard();
    }
    EXPECT_EQ(dir.List(), name) << length;

    ReplacementFile committed(run);
    ASSERT_TRUE(committed.Create(dir.Path(name))) << length;
    ASSERT_TRUE(WriteAll(run.env, committed.fd(), "new"));
    committed.Commit(0640);
    EXPECT_EQ(dir.Read(name), "new") << length;
    EXPECT_EQ(dir.List(), name) << length;
    struct stat st;
    ASSERT_EQ(::stat(dir.Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST(ReplacementFile, ACommitWhoseRenameFailsThrowsAndLeavesTheTargetAsItWas) {
  RunState run(PosixEnvironment());
  // A folder with a file in it stands where the new file should go: the rename cannot replace
  // it, and the file must not count as placed.
  TempDir dir;
  dir.Write("TARGET/inside", "kept");
  {
    ReplacementFile file(run);
    ASSERT_TRUE(file.Create(dir.Path("TARGET"))) << std::strerror(errno);
    ASSERT_TRUE(WriteAll(run.env, file.fd(), "new"));
    try {
      file.Commit(0644);
      ADD_FAILURE() << "a failed rename was taken as placed";
    } catch (const IoError& error) {
      EXPECT_EQ(error.code(), EISDIR);
    }
  }
  EXPECT_EQ(dir.Read("TARGET/inside"), "kept");
  EXPECT_EQ(dir.List(), "TARGET");  // no temporary file left beside it
}

TEST(RemoveStaleTemporaryFiles, RemovesOursThatNoReplacementHoldsAndNothingElse) {
  RunState run(PosixEnvironment());
  static const struct {
    const char* name;
    bool removed;
  } files[] = {
      {".A.TXT~setuptmp~Ab12Cd", true},       // left by a killed run
      {".Server.ini~setuptmp~000000", true},  // a key write of a killed run
      {".A.TXT~setuptmp~Ab12C", false},       // five characters
      {".A.TXT~setuptmp~Ab1-Cd", false},      // a character mkostemp never uses
      {"A.TXT~setuptmp~Ab12Cd", false},       // no leading dot
      {".~setuptmp~Ab12Cd", false},           // no name
      {".A.TXT~Setuptmp~Ab12Cd", false},      // another marker
      {".A.TXT~setuptmp~Ab12Cd~", false},     // something after the random part
      {"A.TXT", false},                       // an installed file
      // A user's own files of names like ours.
      {".F0001.DAT.setup-mydata", false},
      {".A.TXT.setup-Ab12Cd", false},
      {".A.TXT.setuptmp~Ab12Cd", false},
  };
  TempDir dir;
  for (const auto& f : files) dir.Write(f.name, f.name);
  dir.MakeDir(".ORDNER~setuptmp~Ab12Cd");  // of our form, but a folder
  ASSERT_EQ(::symlink("A.TXT", dir.Path(".LINK~setuptmp~Ab12Cd").c_str()), 0);
  // One that a replacement in progress holds, in this process or another.
  dir.Write(".B.TXT~setuptmp~InUse1", "in use");
  const int held = ::open(dir.Path(".B.TXT~setuptmp~InUse1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  RemoveStaleTemporaryFiles(run, dir.path());
  ::close(held);

  std::set<std::string> kept = {".B.TXT~setuptmp~InUse1", ".LINK~setuptmp~Ab12Cd",
                                ".ORDNER~setuptmp~Ab12Cd"};
  for (const auto& f : files) {
    EXPECT_EQ(IsTemporaryFileName(f.name), f.removed) << f.name;
    if (!f.removed) kept.insert(f.name);
  }
  std::string expected;
  for (const std::string& name : kept) expected += (expected.empty() ? "" : " ") + name;
  EXPECT_EQ(dir.List(), expected);
  EXPECT_EQ(dir.Read("A.TXT"), "A.TXT");  // the link's target is untouched
}

TEST(RemoveStaleTemporaryFiles, RunsAtTheFirstReplacementInAFolderAndSparesRunningOnes) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("SUB/.A.TXT~setuptmp~Ab12Cd", "left by a killed run");
  dir.Write("SUB/A.TXT", "old");
  ReplacementFile running(run);
  ASSERT_TRUE(running.Create(dir.Path("SUB/A.TXT")));
  // The stale file is gone; the running replacement's own file is there.
  const std::string listed = dir.List("SUB");
  EXPECT_EQ(listed.find(".A.TXT~setuptmp~Ab12Cd"), std::string::npos) << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ' '), 1) << listed;

  // Another run's clean-up leaves the running replacement alone, which then completes.
  RunState other(PosixEnvironment());
  RemoveStaleTemporaryFiles(other, dir.Path("SUB"));
  EXPECT_EQ(dir.List("SUB"), listed);
  ASSERT_TRUE(WriteAll(run.env, running.fd(), "new"));
  running.Commit(0644);
  EXPECT_EQ(dir.List("SUB"), "A.TXT");
  EXPECT_EQ(dir.Read("SUB/A.TXT"), "new");
}

// The clean-up runs once per folder and run: a later replacement of the same run leaves what
// appeared since alone (a run of another process may still be about to lock it), and the next run
// in the same process removes it, whatever the process did before.
TEST(RemoveStaleTemporaryFiles, RunsOncePerFolderInEachRun) {
  TempDir dir;
  const std::string stale = TemporaryFileName("A.TXT", "Ab12Cd");
  for (const bool second_run : {false, true}) {
    RunState run(PosixEnvironment());
    dir.Write(stale, "left by a killed run");
    ReplaceFileAtomically(run, dir.Path("B.TXT"), "b", 0644);
    EXPECT_EQ(dir.List(), "B.TXT") << second_run;
    dir.Write(stale, "left by a run that ended meanwhile");
    ReplaceFileAtomically(run, dir.Path("B.TXT"), "b again", 0644);
    EXPECT_EQ(dir.List(), stale + " B.TXT") << second_run;
  }
}

}  // namespace
}  // namespace setup::platform
