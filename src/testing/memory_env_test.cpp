// What only the in-memory environment does: the power cut, other users' permissions, started
// programs, the clock, the set-up helpers, and the bookkeeping behind them. What it shares
// with Linux is checked against Linux in env_contract_test.cpp.
#include "testing/memory_env.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace setup::testing {
namespace {

using platform::Env;

// A tree in short: "path/" a folder, "path=bytes" a file, "path@target" a link.
std::string Short(const MemoryTree& tree) {
  // The map is ordered by path, so the same tree gives the same text: a folder comes before what
  // it holds, as in "b/ b/x=old". An empty file shows as a bare "n=".
  std::string text;
  for (const auto& [path, entry] : tree) {
    if (!text.empty()) text += ' ';
    text += path;
    if (entry.kind == 'd') text += '/';
    if (entry.kind == 'f') text += '=' + entry.content;
    if (entry.kind == 'l') text += '@' + entry.content;
  }
  return text;
}

// Opens `path` (a file or a folder), flushes it and closes it; fails the test if it cannot.
void Flush(Env& env, const std::string& path) {
  // Read-only is enough to flush, and it is the one way that opens a folder as well as a file. The
  // ASSERT below leaves only this helper, so the calling test goes on after a failure.
  const int fd = env.Open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(env.Sync(fd), 0) << path;
  env.Close(fd);
}

// Makes or empties `path` and writes `bytes`; returns the open descriptor.
int Write(Env& env, const std::string& path, std::string_view bytes) {
  // The descriptor stays open so that the caller chooses between Sync, DataSync and no flush
  // before closing it. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  const int fd = env.Open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(env.Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

// Replaces an existing `to` and flushes neither folder; the caller decides which of the two names
// becomes durable.
void Rename(Env& env, const std::string& from, const std::string& to) {
  EXPECT_EQ(env.RenameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0), 0) << from;
}

struct PowerCutCase {
  const char* name;
  std::function<void(Env&)> act;  // on /t, which holds a/, b/, b/x=old, keep=kept
  const char* after;              // what /t holds after the cut
};

// Each row sets two kinds of durability against each other: a file's bytes, kept by a flush of the
// file, and its name, kept by a flush of the folder that holds it. What /t holds at the start is
// already durable.
const PowerCutCase kPowerCuts[] = {
    {"nothing happened", [](Env&) {}, "a/ b/ b/x=old keep=kept"},
    {"written and not flushed, its folder flushed",
     [](Env& e) {
       // Only the name becomes durable, so the file comes back with no bytes.
       e.Close(Write(e, "/t/n", "new"));
       Flush(e, "/t");
     },
     "a/ b/ b/x=old keep=kept n="},
    {"written and flushed, its folder not",
     [](Env& e) {
       // The bytes are durable, but /t's last flushed entries do not name n, so nothing leads to
       // them after the cut.
       const int fd = Write(e, "/t/n", "new");
       e.Sync(fd);
       e.Close(fd);
     },
     "a/ b/ b/x=old keep=kept"},
    {"written, flushed by fdatasync, its folder flushed",
     [](Env& e) {
       const int fd = Write(e, "/t/n", "new");
       e.DataSync(fd);
       e.Close(fd);
       Flush(e, "/t");
     },
     "a/ b/ b/x=old keep=kept n=new"},
    {"written after its flush",
     [](Env& e) {
       // The file reads "newer" before the cut; "er" came after the flush and is lost, which
       // leaves "new".
       const int fd = Write(e, "/t/n", "new");
       e.Sync(fd);
       e.Write(fd, "er", 2);
       e.Close(fd);
       Flush(e, "/t");
     },
     "a/ b/ b/x=old keep=kept n=new"},
    {"an old file emptied and rewritten, not flushed",
     [](Env& e) { e.Close(Write(e, "/t/keep", "rewritten")); }, "a/ b/ b/x=old keep=kept"},
    {"a temporary file flushed and renamed over, the folder flushed",
     [](Env& e) {
       const int fd = Write(e, "/t/b/tmp", "new");
       e.Sync(fd);
       e.Close(fd);
       Rename(e, "/t/b/tmp", "/t/b/x");
       Flush(e, "/t/b");
     },
     "a/ b/ b/x=new keep=kept"},
    {"a temporary file renamed over unflushed, the folder flushed",
     [](Env& e) {
       e.Close(Write(e, "/t/b/tmp", "new"));
       Rename(e, "/t/b/tmp", "/t/b/x");
       Flush(e, "/t/b");
     },
     "a/ b/ b/x= keep=kept"},
    {"renamed into another folder, only the source folder flushed",
     [](Env& e) {
       const int fd = Write(e, "/t/a/tmp", "new");
       e.Sync(fd);
       e.Close(fd);
       // This flush makes a/tmp durable, and the one after the rename makes its absence durable.
       // As /t/b still has its old entries, the new bytes end up with no name at all.
       Flush(e, "/t/a");
       Rename(e, "/t/a/tmp", "/t/b/x");
       Flush(e, "/t/a");
     },
     "a/ b/ b/x=old keep=kept"},
    {"renamed into another folder, only the target folder flushed",
     [](Env& e) {
       const int fd = Write(e, "/t/a/tmp", "new");
       e.Sync(fd);
       e.Close(fd);
       // Makes a/tmp durable before the move. Without a second flush of /t/a the old name survives
       // beside the new one, and both lead to the same file.
       Flush(e, "/t/a");
       Rename(e, "/t/a/tmp", "/t/b/x");
       Flush(e, "/t/b");
     },
     "a/ a/tmp=new b/ b/x=new keep=kept"},
    {"removed, not flushed", [](Env& e) { e.UnlinkAt(AT_FDCWD, "/t/keep", 0); },
     "a/ b/ b/x=old keep=kept"},
    {"removed and flushed",
     [](Env& e) {
       e.UnlinkAt(AT_FDCWD, "/t/keep", 0);
       Flush(e, "/t");
     },
     "a/ b/ b/x=old"},
    {"a new folder flushed with its file, its own folder not",
     [](Env& e) {
       // Flushing /t/new keeps f inside it, but the entry "new" belongs to /t, which is not
       // flushed, so the whole folder is gone.
       e.MakeFolderAt(AT_FDCWD, "/t/new", 0755);
       const int fd = Write(e, "/t/new/f", "f");
       e.Sync(fd);
       e.Close(fd);
       Flush(e, "/t/new");
     },
     "a/ b/ b/x=old keep=kept"},
    {"a new folder, its file and its own folder flushed",
     [](Env& e) {
       e.MakeFolderAt(AT_FDCWD, "/t/new", 0755);
       const int fd = Write(e, "/t/new/f", "f");
       e.Sync(fd);
       e.Close(fd);
       Flush(e, "/t/new");
       Flush(e, "/t");
     },
     "a/ b/ b/x=old keep=kept new/ new/f=f"},
    {"a folder moved into another, both flushed",
     [](Env& e) {
       Rename(e, "/t/b", "/t/a/b");
       Flush(e, "/t");
       Flush(e, "/t/a");
     },
     "a/ a/b/ a/b/x=old keep=kept"},
    {"a folder moved into another, only the target flushed",
     [](Env& e) {
       // After the cut the durable entries of both /t and /t/a name this folder. /t/b is nearer to
       // "/" than /t/a/b, so it stays there and is dropped from /t/a.
       Rename(e, "/t/b", "/t/a/b");
       Flush(e, "/t/a");
     },
     "a/ b/ b/x=old keep=kept"},
    {"a link and a hard link, flushed",
     [](Env& e) {
       // Flushing /t alone is enough for both: the symbolic link keeps its target without a flush
       // of its own, and the hard link names a file whose bytes were already durable.
       e.SymlinkAt("keep", AT_FDCWD, "/t/l");
       e.LinkAt(AT_FDCWD, "/t/keep", AT_FDCWD, "/t/h", 0);
       Flush(e, "/t");
     },
     "a/ b/ b/x=old h=kept keep=kept l@keep"},
};

// The parameter is an index into kPowerCuts, so the checks print the case's name to tell which one
// failed.
class PowerCut : public ::testing::TestWithParam<size_t> {};

TEST_P(PowerCut, LeavesWhatWasFlushed) {
  const PowerCutCase& c = kPowerCuts[GetParam()];
  MemoryEnv env;
  // Set-up helpers count as flushed, so whatever differs after the cut comes from the case's own
  // calls.
  env.MakeFolder("/t/a");
  env.MakeFile("/t/b/x", "old");
  env.MakeFile("/t/keep", "kept");
  c.act(env);
  env.CutPower();
  EXPECT_EQ(Short(env.Snapshot("/t")), c.after) << c.name;
  EXPECT_EQ(env.OpenDescriptors(), 0) << c.name;
  // What is left is a file system that works: a second cut changes nothing.
  const MemoryTree after = env.Snapshot("/t");
  env.CutPower();
  EXPECT_EQ(env.Snapshot("/t"), after) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerCut, ::testing::Range<size_t>(0, std::size(kPowerCuts)));

TEST(MemoryEnvPowerCut, KeepsAModeOnlyOnceTheFileIsFlushedAndCountsLinksAgain) {
  MemoryEnv env;
  env.MakeFile("/t/f", "x", 0600);
  env.MakeFile("/t/g", "y", 0600);
  for (const char* path : {"/t/f", "/t/g"}) {
    const int fd = env.Open(path, O_RDONLY);
    env.ChangeMode(fd, 0644);
    // Only g is flushed after its mode change, so g keeps 0644 while f falls back to 0600.
    if (std::strcmp(path, "/t/g") == 0) env.Sync(fd);
    env.Close(fd);
  }
  // Raises g's link count to 2; the cut drops the name h, and the count must be 1 again.
  env.LinkAt(AT_FDCWD, "/t/g", AT_FDCWD, "/t/h", 0);  // not flushed: gone after the cut
  env.CutPower();
  struct stat st;
  ASSERT_EQ(env.Stat("/t/f", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(env.Stat("/t/g", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(MemoryEnvPowerCut, ReleasesLocksAndLeavesTheCurrentDirectory) {
  MemoryEnv env;
  env.MakeFile("/t/f", "");
  const int fd = env.Open("/t/f", O_RDONLY);
  ASSERT_EQ(env.Lock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(env.ChangeDirectory("/t"), 0);
  env.CutPower();
  EXPECT_EQ(env.CurrentDirectory(), "/");
  // Checked before the next Open, which could hand out the same number again and make this Close
  // succeed.
  EXPECT_EQ(env.Close(fd), -1) << "the old descriptor is closed";
  EXPECT_EQ(errno, EBADF);
  const int again = env.Open("/t/f", O_RDONLY);
  // LOCK_NB makes a lock that outlived the cut show as a failure here instead of a test that
  // hangs.
  EXPECT_EQ(env.Lock(again, LOCK_EX | LOCK_NB), 0);
  env.Close(again);
}

// Permissions of users other than root against owner, group and other bits; Linux itself is
// compared for an owner in the contract test.
TEST(MemoryEnvPermissions, FollowOwnerGroupAndOther) {
  static const struct {
    mode_t mode;
    uid_t user;
    gid_t group;
    int want;
    bool allowed;
  } cases[] = {
      {0640, 1, 2, R_OK | W_OK, true},  // the owner
      {0640, 1, 2, X_OK, false},        // the owner without x
      {0640, 3, 2, R_OK, true},         // the group
      {0640, 3, 2, W_OK, false},        // the group without w
      {0640, 3, 9, R_OK, false},        // another user
      {0604, 3, 9, R_OK, true},         // other bits
      {0074, 1, 2, R_OK, false},        // the owner's own bits decide, not the group's
      {0000, 0, 0, R_OK | W_OK, true},  // root reads and writes anything
      {0000, 0, 0, X_OK, false},        // root runs only what some x bit allows
      {0001, 0, 0, X_OK, true},         //
  };
  for (const auto& c : cases) {
    MemoryEnv env;
    // The file belongs to user 1 and group 2 in each case, so the case's user and group decide
    // which bits apply. With 0074, user 1 is refused reading although the group's bits would grant
    // it.
    env.MakeFile("/f", "", c.mode, 1, 2);
    env.SetUser(c.user, c.group);
    const int result = env.Access(AT_FDCWD, "/f", c.want, AT_EACCESS);
    // Saved at once, before the checks and their output can change errno.
    const int error = errno;
    EXPECT_EQ(result == 0, c.allowed) << std::oct << c.mode << std::dec << " user " << c.user
                                      << " group " << c.group << " want " << c.want;
    // An allowed call says nothing about errno, so the value is then compared with itself; only a
    // refusal must give EACCES.
    EXPECT_EQ(error, c.allowed ? error : EACCES);
  }
}

TEST(MemoryEnvPermissions, GuardOtherUsersFilesAndFolders) {
  MemoryEnv env;
  env.MakeFolder("/private", 0700, 1, 1);
  // The file's own mode lets others read it; the refusal below comes from its folder, which user 3
  // may not search.
  env.MakeFile("/private/f", "secret", 0644, 1, 1);
  env.MakeFolder("/shared", 0777);
  env.MakeFolder("/shared/rootsfolder", 0755);
  env.MakeFolder("/shared/other", 0777);
  env.MakeFile("/shared/rootsfile", "r", 0644);
  env.SetUser(3, 3);
  struct stat st;
  EXPECT_EQ(env.Stat("/private/f", &st), -1);
  EXPECT_EQ(errno, EACCES);
  // Both parent folders are writable for user 3, so only the moved folder's own mode (0755,
  // root's) can refuse this. Renaming it within /shared, below, needs no write access to it.
  EXPECT_EQ(env.RenameAt(AT_FDCWD, "/shared/rootsfolder", AT_FDCWD, "/shared/other/moved", 0), -1);
  EXPECT_EQ(errno, EACCES) << "moving a folder to another folder changes its '..'";
  EXPECT_EQ(env.RenameAt(AT_FDCWD, "/shared/rootsfolder", AT_FDCWD, "/shared/renamed", 0), 0);
  EXPECT_EQ(env.LinkAt(AT_FDCWD, "/shared/rootsfile", AT_FDCWD, "/shared/mine", 0), -1);
  EXPECT_EQ(errno, EPERM) << "protected hard links";
  const int fd = env.Open("/shared/rootsfile", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(env.ChangeMode(fd, 0666), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(env.ChangeOwner(fd, 3, 3), -1);
  EXPECT_EQ(errno, EPERM);
  env.Close(fd);
  EXPECT_EQ(env.MakeFolderAt(AT_FDCWD, "/shared/made", 0777), 0);
  ASSERT_EQ(env.Stat("/shared/made", &st), 0);
  EXPECT_EQ(st.st_uid, 3u);
  EXPECT_EQ(st.st_gid, 3u);
  // The umask 022 takes the write bits of group and others from the requested 0777.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(env.EffectiveUser(), 3u);
}

TEST(MemoryEnvProcess, StartsOnlyExecutableFilesAndRecordsThem) {
  static const struct {
    const char* path;
    uid_t user;
    int result;
  } cases[] = {
      {"/bin/tool", 0, 0},       {"/bin/link", 0, 0},         {"/bin/missing", 0, ENOENT},
      {"/bin/plain", 0, EACCES}, {"/bin", 0, EACCES},         {"/bin/own", 5, EACCES},
      {"/bin/tool", 5, 0},       {"/bin/tool/x", 0, ENOTDIR},
  };
  // Root too needs some x bit, so /bin/plain is refused, and /bin is refused although it has x
  // bits because it is a folder. Execute returns the error number itself, not -1 with errno.
  for (const auto& c : cases) {
    MemoryEnv env;
    env.MakeFile("/bin/tool", "#!", 0755);
    env.MakeFile("/bin/plain", "", 0644);
    env.MakeFile("/bin/own", "", 0700);
    env.MakeLink("/bin/link", "tool");
    env.SetUser(c.user, c.user);
    EXPECT_EQ(env.Execute(c.path, {c.path, "--arg"}), c.result) << c.path << " " << c.user;
    const std::vector<StartedProgram> started = env.Started();
    if (c.result == 0) {
      // The path is recorded as it was given: for /bin/link the link's path, not that of the tool
      // it leads to.
      EXPECT_EQ(started, (std::vector<StartedProgram>{{c.path, {c.path, "--arg"}}})) << c.path;
    } else {
      EXPECT_TRUE(started.empty()) << c.path;
    }
  }
}

TEST(MemoryEnvProcess, ClockAndProcessTable) {
  MemoryEnv env;
  env.SetNow(1000000);
  EXPECT_EQ(env.Now(), 1000000);
  ASSERT_EQ(env.MakeFolderAt(AT_FDCWD, "/d", 0755), 0);
  struct stat first;
  struct stat second;
  ASSERT_EQ(env.Stat("/d", &first), 0);
  EXPECT_EQ(first.st_mtim.tv_sec, 1000000);
  // A new entry changes the folder's modification time. The clock has not moved since SetNow, so
  // only the nanoseconds can tell the two states apart.
  env.Close(env.Open("/d/f", O_CREAT | O_WRONLY, 0644));
  ASSERT_EQ(env.Stat("/d", &second), 0);
  EXPECT_NE(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec) << "each change shows in the time";
  EXPECT_TRUE(env.ProcessExists(env.ProcessId()));
  EXPECT_FALSE(env.ProcessExists(env.ProcessId() + 1));
}

TEST(MemoryEnvSetUp, MakesWhatTheSnapshotShows) {
  MemoryEnv env;
  env.MakeFile("/srv/app/Server.ini", "[Server]\n", 0640, 7, 8);
  // The link dangles until the next line makes its target, so the order matters for the file made
  // through it afterwards.
  env.MakeLink("/srv/app/LOG", "/var/log/app");
  env.MakeFolder("/var/log/app", 0750, 7, 8);
  env.MakeFile("/srv/app/LOG/today", "line\n");  // through the link
  EXPECT_EQ(env.ReadFile("/srv/app/Server.ini"), "[Server]\n");
  EXPECT_EQ(env.ReadFile("/var/log/app/today"), "line\n");
  EXPECT_EQ(env.ReadFile("/srv/app"), std::nullopt);
  // Paths are relative to /srv, and /srv/app was made on the way with the defaults 0755 and root.
  // LOG is shown as a link and not entered, so "today" is absent.
  EXPECT_EQ(env.Snapshot("/srv"),
            (MemoryTree{{"app", {'d', "", 0755, 0, 0}},
                        {"app/LOG", {'l', "/var/log/app", 0777, 0, 0}},
                        {"app/Server.ini", {'f', "[Server]\n", 0640, 7, 8}}}));
  // The three ways set-up can fail: the name is taken, a file stands where a folder is needed, and
  // the path is not absolute.
  EXPECT_THROW(env.MakeFile("/srv/app/Server.ini", ""), std::logic_error);
  EXPECT_THROW(env.MakeFolder("/srv/app/Server.ini/x"), std::logic_error);
  EXPECT_THROW(env.MakeLink("relative", "x"), std::logic_error);
}

TEST(MemoryEnvBookkeeping, KeepsOpenAndDurableFilesThroughManyChanges) {
  MemoryEnv env;
  env.MakeFile("/t/durable", "flushed");
  const int fd = env.Open("/t/open", O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_EQ(env.Write(fd, "still here", 10), 10);
  // From here only the descriptor reaches this file, and only the durable entries of /t reach the
  // next one; collection must spare both.
  env.UnlinkAt(AT_FDCWD, "/t/open", 0);
  env.UnlinkAt(AT_FDCWD, "/t/durable", 0);  // the removal is not flushed
  for (int i = 0; i < 20000; ++i) {         // enough to have unreachable files collected
    const std::string path = "/t/tmp" + std::to_string(i % 7);
    env.Close(Write(env, path, "x"));
    env.UnlinkAt(AT_FDCWD, path.c_str(), 0);
  }
  // Each round leaves one file without a name, so without collection some 20000 would remain.
  EXPECT_LT(env.Inodes(), 10000u) << "what nothing reaches is freed";
  char buffer[32];
  EXPECT_EQ(env.PRead(fd, buffer, sizeof buffer, 0), 10);
  EXPECT_EQ(std::string(buffer, 10), "still here");
  struct stat st;
  ASSERT_EQ(env.FdStat(fd, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  env.Close(fd);
  // The removal of /t/durable never became durable, so the cut brings the name back, and its bytes
  // must still exist.
  env.CutPower();
  EXPECT_EQ(env.ReadFile("/t/durable"), "flushed");
}

TEST(MemoryEnvThreads, ABlockedLockWaitsForTheHolder) {
  MemoryEnv env;
  env.MakeFile("/lock", "");
  const int held = env.Open("/lock", O_RDONLY);
  ASSERT_EQ(env.Lock(held, LOCK_EX), 0);
  std::atomic<bool> locked = false;
  std::thread waiter([&] {
    // A lock belongs to the open file, so this separate Open conflicts with the holder even within
    // one process.
    const int fd = env.Open("/lock", O_RDONLY);
    EXPECT_EQ(env.Lock(fd, LOCK_EX), 0);
    locked = true;
    env.Close(fd);
  });
  // Gives the waiter time to reach Lock. If it is slower than that, the check below still passes,
  // so a slow machine cannot fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked) << "the second lock waits";
  // Closing the only descriptor of the holder releases its lock and must wake the waiter;
  // otherwise the join never returns.
  env.Close(held);
  waiter.join();
  EXPECT_TRUE(locked);
}

}  // namespace
}  // namespace setup::testing
