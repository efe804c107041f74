/*
 * Each test wraps a MemoryEnv in a FaultEnv, sets a plan, runs a short piece of work through the
 * wrapper and then looks at the MemoryEnv directly to see what really happened. The first tests
 * check which calls are counted and failed. The last one sweeps a file replacement, cutting the
 * power at each call in turn, and compares what survives with and without a flush of the new
 * bytes.
 */
#include "testing/fault_env.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/memory_env.h"

namespace setup::testing {
namespace {

// Three changes and a read on `env`; returns for each whether it succeeded ("+") or with
// which errno it failed.
std::string ThreeFoldersAndAStat(platform::Env& env) {
  std::string outcome;
  // The argument of note is evaluated first, so errno still belongs to the call being noted.
  auto note = [&](int result) { outcome += result == 0 ? "+" : "E" + std::to_string(errno); };
  note(env.MakeFolderAt(AT_FDCWD, "/one", 0755));
  struct stat st;
  note(env.Stat("/one", &st));
  note(env.MakeFolderAt(AT_FDCWD, "/two", 0755));
  note(env.MakeFolderAt(AT_FDCWD, "/three", 0755));
  return outcome;
}

TEST(FaultEnv, FailsTheChosenCallsWithoutEffect) {
  static const struct {
    const char* name;
    bool from;  // FailFrom rather than FailCall
    long n;
    unsigned counted;
    const char* outcome;
    const char* left;  // folders made
    long calls;
  } cases[] = {
      {"nothing failed", false, 0, FaultEnv::kAll, "++++", "one three two", 4},
      {"the first call", false, 1, FaultEnv::kAll, "E5E2++", "three two", 4},
      {"the third call only", false, 3, FaultEnv::kAll, "++E5+", "one three", 4},
      {"from the third call on", true, 3, FaultEnv::kAll, "++E5E5", "one", 4},
      {"the second change, reads uncounted", false, 2, FaultEnv::kChanges, "++E5+", "one three", 3},
      {"the first read", false, 1, FaultEnv::kReads, "+E5++", "one three two", 1},
      {"a flush, when none happens", true, 1, FaultEnv::kFlushes, "++++", "one three two", 0},
  };
  // In the second case the first MakeFolderAt fails with EIO (5) and makes nothing, so the Stat of
  // /one that follows finds no such entry (2). That second error comes from the MemoryEnv, not
  // from the plan.
  for (const auto& c : cases) {
    MemoryEnv memory;
    FaultEnv env(memory);
    env.CountOnly(c.counted);
    if (c.n > 0 && c.from) env.FailFrom(c.n, EIO);
    if (c.n > 0 && !c.from) env.FailCall(c.n, EIO);
    EXPECT_EQ(ThreeFoldersAndAStat(env), c.outcome) << c.name;
    std::string left;
    for (const auto& [path, entry] : memory.Snapshot()) left += (left.empty() ? "" : " ") + path;
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(env.calls(), c.calls) << c.name;
  }
}

TEST(FaultEnv, NamesTheFailedCallAndCountsFromReset) {
  MemoryEnv memory;
  FaultEnv env(memory);
  EXPECT_EQ(env.failed(), "");
  env.FailCall(2, ENOSPC);
  // The calls run as MakeFolderAt, Stat, MakeFolderAt, MakeFolderAt, so the second counted one is
  // Stat.
  ThreeFoldersAndAStat(env);
  EXPECT_EQ(env.failed(), "Stat");
  env.Reset();
  EXPECT_EQ(env.calls(), 0);
  EXPECT_EQ(env.failed(), "");
  env.FailCall(1, EACCES);
  EXPECT_EQ(env.Execute("/bin/true", {"true"}), EACCES) << "Execute returns the errno";
  // Cleared so that the EIO found below must come from ListFolder.
  errno = 0;
  env.FailCall(1, EIO);
  EXPECT_EQ(env.ListFolder(3), std::nullopt);
  EXPECT_EQ(errno, EIO);
  env.FailCall(1, EIO);
  EXPECT_EQ(env.CurrentDirectory(), "");
  EXPECT_EQ(errno, EIO);
  // Every counted call would fail from here on, so the successes below show that these calls do
  // not ask for a fault.
  env.FailFrom(1, EIO);
  const long before = env.calls();
  EXPECT_EQ(env.Now(), memory.Now()) << "what cannot fail passes uncounted";
  EXPECT_EQ(env.ProcessId(), memory.ProcessId());
  EXPECT_EQ(env.EffectiveUser(), 0u);
  EXPECT_TRUE(env.ProcessExists(env.ProcessId()));
  EXPECT_EQ(env.calls(), before);
}

TEST(FaultEnv, OpenCountsAsAChangeOnlyWhereItMakesOrEmptiesAFile) {
  MemoryEnv memory;
  memory.MakeFile("/f", "bytes");
  FaultEnv env(memory);
  env.CountOnly(FaultEnv::kChanges);
  env.FailCall(1, EROFS);
  const int reading = env.Open("/f", O_RDONLY);
  EXPECT_GE(reading, 0);
  // Neither the read-only Open nor this Close is a change, so the planned failure is still waiting
  // for the Open with O_TRUNC.
  env.Close(reading);
  EXPECT_EQ(env.Open("/f", O_WRONLY | O_TRUNC), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(memory.ReadFile("/f"), "bytes");
}

// Replaces /d/f with "new" through a temporary file, flushing its bytes first where asked.
// Stops at the first call that fails.
void ReplaceWhole(platform::Env& env, bool flush_bytes) {
  const int fd = env.Open("/d/f.tmp", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = env.Write(fd, "new", 3) == 3 && (!flush_bytes || env.Sync(fd) == 0);
  // Close stands first in the condition so that the descriptor is closed even where the write or
  // the flush failed.
  if (env.Close(fd) != 0 || !written) return;
  if (env.RenameAt(AT_FDCWD, "/d/f.tmp", AT_FDCWD, "/d/f", 0) != 0) return;
  const int dir = env.Open("/d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  env.Sync(dir);
  env.Close(dir);
}

// What /d/f holds after a power cut at each call of a replacement, and after none.
std::string AfterACutAtEachCall(bool flush_bytes) {
  std::string seen;
  // The sweep needs no call count beforehand: it ends with the first n that no call reaches. With
  // the flush a replacement makes 8 calls, so n = 9 runs to the end and gives the ninth result.
  for (long n = 1;; ++n) {
    MemoryEnv memory;
    memory.MakeFile("/d/f", "old");
    FaultEnv env(memory);
    env.FailFrom(n, EIO);
    ReplaceWhole(env, flush_bytes);
    const bool cut = !env.failed().empty();
    memory.CutPower();
    seen += "\"" + memory.ReadFile("/d/f").value_or("<none>") + "\" ";
    if (!cut) return seen;
  }
}

TEST(FaultEnv, APowerCutAtEachCallFindsAReplacementThatDoesNotFlushItsBytes) {
  // The rename lasts only once /d is flushed, which is call 7. A cut at calls 1 to 7 therefore
  // leaves the old bytes, and a cut at call 8 or none leaves the new ones.
  EXPECT_EQ(AfterACutAtEachCall(true),
            "\"old\" \"old\" \"old\" \"old\" \"old\" \"old\" \"old\" \"new\" "
            "\"new\" ");
  EXPECT_EQ(AfterACutAtEachCall(false),
            "\"old\" \"old\" \"old\" \"old\" \"old\" \"old\" \"\" \"\" ")
      << "renamed before its bytes were flushed, the file is empty after the cut";
}

}  // namespace
}  // namespace setup::testing
