#include "platform/replacement_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// The content of `path` as the installer reads it (through the path lookup).
std::string ReadAsInstaller(RunState& run, const std::string& path) {
  return ReadFileBytes(run, ResolvePath(run, path)).value_or("(none)");
}

TEST(ReplacementBatch, AWaitingFileIsInPlaceForWhoeverLooksItUp) {
  RunState run(PosixEnvironment());
  static const struct {
    const char* look;
    std::function<std::string(RunState&, const TempDir&)> seen;
    const char* expected;
    const char* left;  // in the folder once the batch has ended
  } cases[] = {
      {"read",
       [](RunState& run, const TempDir& d) { return ReadAsInstaller(run, d.Path("A.TXT")); },
       "new content", "a.txt"},
      {"size",
       [](RunState& run, const TempDir& d) {
         return std::to_string(FindEntry(run, d.Path("a.txt"))->size);
       },
       "11", "a.txt"},
      {"delete",
       [](RunState& run, const TempDir& d) {
         return DeleteFile(run, d.Path("A.TXT")) ? "deleted" : "kept";
       },
       "deleted", ""},
      {"copy",
       [](RunState& run, const TempDir& d) {
         CopyFileIfAbsent(run, d.Path("A.TXT"), d.Path("B.TXT"));
         return ReadAsInstaller(run, d.Path("B.TXT"));
       },
       "new content", "B.TXT a.txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("a.txt", "old");
    {
      ReplacementBatch batch(run);
      ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("A.TXT")), "new content", 0644);
      EXPECT_EQ(c.seen(run, dir), c.expected) << c.look;
      batch.Finish();
    }
    EXPECT_EQ(dir.List(), c.left) << c.look;
  }
}

// Whether a replacement waits, and whether a lookup puts waiting files in place, is a matter of
// the run it is made in: another run commits at once and reads the disk, and leaves the batch of
// the first run, and its waiting file, alone.
TEST(ReplacementBatch, OnlyTheRunWithTheBatchHandsItsReplacementsToIt) {
  TempDir dir;
  dir.Write("a.txt", "old");
  RunState run(PosixEnvironment());
  ReplacementBatch batch(run);
  ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("A.TXT")), "waiting", 0644);
  ASSERT_TRUE(IsWaitingReplacement(run, dir.Path("a.txt")));
  {
    RunState other(PosixEnvironment());
    EXPECT_FALSE(IsWaitingReplacement(other, dir.Path("a.txt")));
    EXPECT_EQ(ReadAsInstaller(other, dir.Path("A.TXT")), "old");
    ReplaceFileAtomically(other, dir.Path("b.txt"), "at once", 0644);
    EXPECT_EQ(dir.Read("b.txt"), "at once");
  }
  EXPECT_EQ(dir.Read("a.txt"), "old");
  EXPECT_TRUE(IsWaitingReplacement(run, dir.Path("a.txt")));
  EXPECT_EQ(ReadAsInstaller(run, dir.Path("A.TXT")), "waiting");
  batch.Finish();
  EXPECT_EQ(dir.List(), "a.txt b.txt");
}

TEST(ReplacementBatch, EachTargetIsWhollyOldUntilTheBatchPutsItInPlace) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("alt.txt", "old");
  {
    ReplacementBatch batch(run);
    ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("ALT.TXT")), "new", 0644);
    ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("NEU.TXT")), "added", 0644);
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
  RunState run(PosixEnvironment());
  // Every waiting file is an open file; a batch that kept them all would run out.
  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  TempDir dir;
  try {
    ReplacementBatch batch(run);
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "DATEI" + std::to_string(i);
      ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path(name)), name, 0644);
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
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("VORHER.TXT", "old");
  ReplacementBatch batch(run);
  ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("VORHER.TXT")), "new", 0644);
  ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("ORDNER")), "a file", 0644);
  ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("NACHHER.TXT")), "new too", 0644);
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
  EXPECT_TRUE(DirectoryExists(run, dir.Path("ordner")));
}

// Records what each target holds at each call, and can refuse the renames.
struct WatchingTargets : ReplacementWatcher {
  explicit WatchingTargets(RunState& run) : ReplacementWatcher(run), run(run) {}
  RunState& run;
  std::vector<std::string> targets;
  std::vector<std::string> seen;
  bool refuse = false;

  std::string Contents() const {
    std::string text;
    for (const std::string& target : targets) {
      text += (text.empty() ? "" : " ") + ReadFileBytes(run, target).value_or("-");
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
  RunState run(PosixEnvironment());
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
    WatchingTargets watcher(run);
    watcher.targets = {dir.Path("A.TXT"), dir.Path("B.TXT")};
    watcher.refuse = c.refuse;
    try {
      std::optional<ReplacementBatch> batch;
      if (c.batch) batch.emplace(run);
      for (const std::string& target : watcher.targets) {
        ReplaceFileAtomically(run, ResolveFileToWrite(run, target), "new", 0644);
        EXPECT_EQ(IsWaitingReplacement(run, target), c.batch) << c.name;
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
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("A.TXT", "old");
  ReplacementBatch batch(run);
  ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("A.TXT")), "new", 0644);
  ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("ORDNER")), "a file", 0644);
  EXPECT_EQ(dir.Read("A.TXT"), "old");
  dir.Write("ORDNER/INHALT", "x");
  PutWaitingReplacementsInPlaceBeforeAQuestion(run);
  EXPECT_EQ(dir.Read("A.TXT"), "new");
  EXPECT_FALSE(IsWaitingReplacement(run, dir.Path("A.TXT")));
  try {
    batch.Finish();
    ADD_FAILURE() << "the batch reported no failure";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), EISDIR);
  }
  EXPECT_EQ(dir.List(), "A.TXT ORDNER");
}

// The name of the file open as `fd`, as the kernel has it now ("" when it cannot tell).
std::string NameOf(int fd) {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string() : path.filename().string();
}

// True iff `name` is a temporary file of ours for the target named `target`.
bool IsTemporaryOf(const std::string& name, const std::string& target) {
  return IsTemporaryFileName(name) && name.rfind("." + target, 0) == 0;
}

TEST(ReplacementBatch, AFileWhoseFlushFailsIsNotPutInPlaceAndTheOthersAre) {
  RunState run(PosixEnvironment());
  TempDir dir;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) dir.Write(name, "old");
  // A disk that fails to write B.TXT's new content. Asking it again would not tell: after a
  // failed flush, the next one of the same file may succeed although the data is lost.
  std::atomic<int> flushes_of_b = 0;
  const auto disk = [&flushes_of_b](int fd) {
    if (!IsTemporaryOf(NameOf(fd), "B.TXT")) return ::fsync(fd);
    if (++flushes_of_b > 1) return 0;
    errno = EIO;
    return -1;
  };
  {
    ReplacementBatch batch(run, {}, disk);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
      ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path(name)), "new", 0644);
    }
    try {
      batch.Finish();
      ADD_FAILURE() << "the batch reported no failure";
    } catch (const IoError& error) {
      EXPECT_EQ(error.code(), EIO);
    }
  }
  EXPECT_EQ(dir.Read("A.TXT"), "new");
  EXPECT_EQ(dir.Read("B.TXT"), "old");
  EXPECT_EQ(dir.Read("C.TXT"), "new");
  EXPECT_EQ(dir.List(), "A.TXT B.TXT C.TXT");
}

TEST(ReplacementBatch, ALaterReplacementOfAWaitingTargetSupersedesItWithoutWaiting) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("a.txt", "old");
  std::atomic<int> flushes = 0;
  ReplacementBatch batch(run, {}, [&flushes](int fd) {
    ++flushes;
    return ::fsync(fd);
  });
  for (int i = 1; i <= 10; ++i) {
    ReplaceFileAtomically(run, LookUpFileToReplace(run, dir.Path("A.TXT")).path,
                          "version " + std::to_string(i), 0644);
    // Nothing waited for the disk, the target is still wholly old, and only the latest
    // version waits beside it.
    EXPECT_EQ(flushes, 0) << i;
    EXPECT_EQ(dir.Read("a.txt"), "old") << i;
    const std::string waiting = dir.List();
    EXPECT_TRUE(IsTemporaryOf(waiting.substr(0, waiting.find(' ')), "a.txt")) << waiting;
    EXPECT_EQ(waiting.find(' '), waiting.rfind(' ')) << waiting;
  }
  batch.Finish();
  EXPECT_EQ(dir.Read("a.txt"), "version 10");
  EXPECT_EQ(dir.List(), "a.txt");
  // The superseded versions were removed before any round took them: only the one put in place
  // went to the disk.
  EXPECT_EQ(flushes, 1);
  // A lookup of any other purpose still finds the waiting file in place.
  ReplacementBatch second(run);
  ReplaceFileAtomically(run, LookUpFileToReplace(run, dir.Path("A.TXT")).path, "version 11", 0644);
  EXPECT_EQ(ReadAsInstaller(run, dir.Path("A.TXT")), "version 11");
}

TEST(ReplacementBatch, AGroupWaitsForTheFlushOfItsLastFileNotJustItsFirst) {
  RunState run(PosixEnvironment());
  TempDir dir;
  // The first file is large enough to start a flush round of its own at once; the second
  // arrives while that round is under way.
  const std::string first(17 << 20, 'g');
  std::mutex mutex;
  std::set<std::string> flushed;  // names at the time of their flush
  std::atomic<int> turns = 0;
  std::atomic<bool> first_started = false;
  std::atomic<bool> first_done = false;
  std::atomic<int> turns_after_first = 0;
  std::atomic<bool> gave_up = false;
  const auto disk = [&](int fd) {
    const std::string name = NameOf(fd);
    // The first file's flush ends once the waiting caller has had a turn; the second's only
    // once the caller has had two more turns since: proof that it still waits for it.
    const bool is_first = IsTemporaryOf(name, "GROSS.DAT");
    if (is_first) first_started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (is_first ? turns < 1 : turns_after_first < 2) {
      if (std::chrono::steady_clock::now() > deadline) {
        gave_up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int result = ::fsync(fd);
    if (is_first) first_done = true;
    const std::lock_guard<std::mutex> lock(mutex);
    flushed.insert(name);
    return result;
  };
  const auto while_waiting = [&] {
    ++turns;
    if (first_done) ++turns_after_first;
  };
  {
    ReplacementBatch batch(run, while_waiting, disk);
    ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("GROSS.DAT")), first, 0644);
    // The round of the first file is under way before the second one is handed over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!first_started && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(first_started);
    ReplaceFileAtomically(run, ResolveFileToWrite(run, dir.Path("KLEIN.DAT")), "klein", 0644);
    // The lookup puts both in place: only after the second one's flush.
    EXPECT_EQ(ReadAsInstaller(run, dir.Path("KLEIN.DAT")), "klein");
    {
      const std::lock_guard<std::mutex> lock(mutex);
      std::vector<std::string> names(flushed.begin(), flushed.end());
      ASSERT_EQ(names.size(), 2u) << "KLEIN.DAT was put in place before its flush";
      EXPECT_TRUE(IsTemporaryOf(names[1], "KLEIN.DAT")) << names[1];
    }
    batch.Finish();
  }
  EXPECT_FALSE(gave_up);
}

}  // namespace
}  // namespace setup::platform
