#include "platform/replacement_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_bytes.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// The content of `path` as the installer reads it (through the path lookup).
std::string ReadAsInstaller(const std::string& path) {
  return ReadFileBytes(ResolvePath(path)).value_or("(none)");
}

TEST(ReplacementBatch, AWaitingFileIsInPlaceForWhoeverLooksItUp) {
  static const struct {
    const char* look;
    std::function<std::string(const TempDir&)> seen;
    const char* expected;
    const char* left;  // in the folder once the batch has ended
  } cases[] = {
      {"read", [](const TempDir& d) { return ReadAsInstaller(d.Path("A.TXT")); }, "new content",
       "a.txt"},
      {"size", [](const TempDir& d) { return std::to_string(FindEntry(d.Path("a.txt"))->size); },
       "11", "a.txt"},
      {"delete", [](const TempDir& d) { return DeleteFile(d.Path("A.TXT")) ? "deleted" : "kept"; },
       "deleted", ""},
      {"copy",
       [](const TempDir& d) {
         CopyFileIfAbsent(d.Path("A.TXT"), d.Path("B.TXT"));
         return ReadAsInstaller(d.Path("B.TXT"));
       },
       "new content", "B.TXT a.txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("a.txt", "old");
    {
      ReplacementBatch batch;
      ReplaceFileAtomically(ResolveForWriting(dir.Path("A.TXT")), "new content", 0644);
      EXPECT_EQ(c.seen(dir), c.expected) << c.look;
      batch.Finish();
    }
    EXPECT_EQ(dir.List(), c.left) << c.look;
  }
}

TEST(ReplacementBatch, EachTargetIsWhollyOldUntilTheBatchPutsItInPlace) {
  TempDir dir;
  dir.Write("alt.txt", "old");
  {
    ReplacementBatch batch;
    ReplaceFileAtomically(ResolveForWriting(dir.Path("ALT.TXT")), "new", 0644);
    ReplaceFileAtomically(ResolveForWriting(dir.Path("NEU.TXT")), "added", 0644);
    // Seen from outside, as after a power cut now: the old file and no new one yet; the new
    // bytes wait in temporary files beside them.
    EXPECT_EQ(dir.Read("alt.txt"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("NEU.TXT")));
    const std::string waiting = dir.List();
    EXPECT_EQ(waiting.rfind(".NEU.TXT~setuptmp~", 0), 0u) << waiting;
    EXPECT_NE(waiting.find(" .alt.txt~setuptmp~"), std::string::npos) << waiting;
    batch.Finish();
    EXPECT_EQ(dir.Read("alt.txt"), "new");
    EXPECT_EQ(dir.Read("NEU.TXT"), "added");
    EXPECT_EQ(dir.List(), "NEU.TXT alt.txt");
  }
  EXPECT_EQ(dir.List(), "NEU.TXT alt.txt");
}

TEST(ReplacementBatch, ManyFilesNeedFewOpenFiles) {
  // Every waiting file is an open file; a batch that kept them all would run out.
  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  TempDir dir;
  try {
    ReplacementBatch batch;
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "DATEI" + std::to_string(i);
      ReplaceFileAtomically(ResolveForWriting(dir.Path(name)), name, 0644);
    }
    batch.Finish();
  } catch (const IoError& error) {
    ADD_FAILURE() << error.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_EQ(dir.Read("DATEI999"), "DATEI999");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1000);
}

TEST(ReplacementBatch, AFileThatCannotBePutInPlaceFailsTheBatchAndLeavesNothingBehind) {
  TempDir dir;
  dir.Write("VORHER.TXT", "old");
  ReplacementBatch batch;
  ReplaceFileAtomically(ResolveForWriting(dir.Path("VORHER.TXT")), "new", 0644);
  ReplaceFileAtomically(ResolveForWriting(dir.Path("ORDNER")), "a file", 0644);
  ReplaceFileAtomically(ResolveForWriting(dir.Path("NACHHER.TXT")), "new too", 0644);
  // Someone puts a folder with something in it where the second file is to go.
  dir.Write("ORDNER/INHALT", "x");
  try {
    batch.Finish();
    ADD_FAILURE() << "the batch reported no failure";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), EISDIR);
  }
  EXPECT_EQ(dir.Read("VORHER.TXT"), "new");
  EXPECT_EQ(dir.Read("NACHHER.TXT"), "new too");
  EXPECT_EQ(dir.Read("ORDNER/INHALT"), "x");
  EXPECT_EQ(dir.List(), "NACHHER.TXT ORDNER VORHER.TXT");
  EXPECT_TRUE(DirectoryExists(dir.Path("ordner")));
}

// Records what each target holds at each call, and can refuse the renames.
struct WatchingTargets : ReplacementWatcher {
  std::vector<std::string> targets;
  std::vector<std::string> seen;
  bool refuse = false;

  std::string Contents() const {
    std::string text;
    for (const std::string& target : targets) {
      text += (text.empty() ? "" : " ") + ReadFileBytes(target).value_or("-");
    }
    return text;
  }
  void BeforeRenames() override {
    seen.push_back("before: " + Contents());
    if (refuse) throw IoError(ENOSPC, "journal");
  }
  void AfterRenames() noexcept override { seen.push_back("after: " + Contents()); }
};

TEST(ReplacementBatch, AWatcherHearsOfEachGroupBeforeItsFirstRenameAndAfterItsLast) {
  static const struct {
    const char* name;
    bool batch;
    bool refuse;
    std::vector<std::string> seen;
    const char* left;  // the targets' contents at the end
  } cases[] = {
      {"batch", true, false, {"before: old old", "after: new new"}, "new new"},
      {"batch, refused", true, true, {"before: old old", "after: old old"}, "old old"},
      {"one by one",
       false,
       false,
       {"before: old old", "after: new old", "before: new old", "after: new new"},
       "new new"},
      {"one by one, refused", false, true, {"before: old old", "after: old old"}, "old old"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("A.TXT", "old");
    dir.Write("B.TXT", "old");
    WatchingTargets watcher;
    watcher.targets = {dir.Path("A.TXT"), dir.Path("B.TXT")};
    watcher.refuse = c.refuse;
    try {
      std::optional<ReplacementBatch> batch;
      if (c.batch) batch.emplace();
      for (const std::string& target : watcher.targets) {
        ReplaceFileAtomically(ResolveForWriting(target), "new", 0644);
        EXPECT_EQ(IsWaitingReplacement(target), c.batch) << c.name;
      }
      if (batch) batch->Finish();
      EXPECT_FALSE(c.refuse) << c.name << ": no failure";
    } catch (const IoError& error) {
      EXPECT_TRUE(c.refuse) << c.name << ": " << error.what();
      EXPECT_EQ(error.code(), ENOSPC) << c.name;
    }
    EXPECT_EQ(watcher.seen, c.seen) << c.name;
    EXPECT_EQ(watcher.Contents(), c.left) << c.name;
    EXPECT_EQ(dir.List(), "A.TXT B.TXT") << c.name;
  }
}

// A question may wait for a person for any time: the files copied before it go in place, and
// a failure to do so reaches whoever finishes the batch instead of the window that asks.
TEST(ReplacementBatch, BeforeAQuestionTheWaitingFilesGoInPlaceAndAFailureWaitsForTheBatch) {
  TempDir dir;
  dir.Write("A.TXT", "old");
  ReplacementBatch batch;
  ReplaceFileAtomically(ResolveForWriting(dir.Path("A.TXT")), "new", 0644);
  ReplaceFileAtomically(ResolveForWriting(dir.Path("ORDNER")), "a file", 0644);
  EXPECT_EQ(dir.Read("A.TXT"), "old");
  dir.Write("ORDNER/INHALT", "x");
  PutWaitingReplacementsInPlaceBeforeAQuestion();
  EXPECT_EQ(dir.Read("A.TXT"), "new");
  EXPECT_FALSE(IsWaitingReplacement(dir.Path("A.TXT")));
  try {
    batch.Finish();
    ADD_FAILURE() << "the batch reported no failure";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), EISDIR);
  }
  EXPECT_EQ(dir.List(), "A.TXT ORDNER");
}

}  // namespace
}  // namespace setup::platform
