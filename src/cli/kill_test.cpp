// setup-cli killed (SIGKILL) at random moments of a copy: no installed file is ever torn, and
// the next run to the end leaves only the files of the table. A SIGKILL is not a power cut: the
// kernel keeps everything the process wrote, flushed or not, so this test shows nothing about
// what a power cut would leave on the disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/cli_process.h"
#include "testing/server_installation.h"
#include "testing/small_filesystem.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"

namespace setup::cli {
namespace {

using setup::testing::CliProcess;

namespace fs = std::filesystem;
using setup::testing::ReadFile;
using setup::testing::SmallFilesystem;
using setup::testing::TableLine;
using setup::testing::TempDir;

// Every file and folder below `root` (folders with a trailing "/").
std::set<std::string> Names(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(entry.path().lexically_relative(root).string() +
                 (entry.is_directory() ? "/" : ""));
  }
  return names;
}

// One file of the table: after any kill it is whole-old, whole-new, or (where it was new)
// absent.
struct TableFile {
  std::string target;  // relative to the installation
  std::string old_content;
  std::string new_content;
  bool existed;
};

TEST(KilledRuns, NoFileIsEverTornAndTheNextRunLeavesOnlyTheTablesFiles) {
  constexpr int kFiles = 300;
  constexpr int kKills = 200;
  // The installation lies on a tmpfs where there is one, so that flushing to disk costs little
  // and the test takes seconds.
  std::string why_not;
  const std::unique_ptr<SmallFilesystem> fast = SmallFilesystem::Mount(64 << 20, &why_not);
  TempDir scratch;
  const std::string root = fast ? fast->path() : scratch.path();
  if (!fast) std::cout << "the installation lies on disk: " << why_not << "\n";

  // A Unix workstation update, which only copies: 300 files in four folders, two of three
  // replacing an old version.
  TempDir medium;
  medium.Write("Patch.Ini", "[Info]\r\nUnix=Ja\r\n");
  std::mt19937 random(20260218);
  std::vector<TableFile> files;
  std::string table;
  std::set<std::string> expected = {"zozazu.exe", "SUB1/", "SUB2/", "SUB3/"};
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    const std::string dir = i % 4 == 0 ? "" : "SUB" + std::to_string(i % 4);
    TableFile file;
    file.target = dir.empty() ? name : dir + "/" + name;
    file.new_content = std::string(100 + random() % 12000, static_cast<char>('a' + i % 26));
    file.old_content = "old " + std::to_string(i) + std::string(random() % 9000, 'o');
    file.existed = i % 3 != 0;
    medium.Write(name, file.new_content);
    table += (dir.empty() ? std::string(name) : TableLine(name, dir)) + "\r\n";
    expected.insert(file.target);
    files.push_back(file);
  }
  medium.Write("Update.tab", table);

  // One installation to time a whole run on, one for the kills.
  std::string installations[2];
  for (int n = 0; n < 2; ++n) {
    installations[n] = root + "/inst" + std::to_string(n);
    fs::create_directories(installations[n]);
    std::ofstream(installations[n] + "/zozazu.exe") << "z";
    for (const TableFile& file : files) {
      if (!file.existed) continue;
      const fs::path path = installations[n] + "/" + file.target;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << file.old_content;
    }
  }
  const std::string inst = installations[1];

  const auto start = std::chrono::steady_clock::now();
  {
    CliProcess whole({"--medium", medium.path(), installations[0]});
    ASSERT_EQ(whole.Wait(60), 0) << whole.output();
  }
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  int runs_leaving_files = 0;
  std::size_t most_files_left = 0;
  int torn = 0;
  std::uniform_int_distribution<long> moment(0, whole_run.count());
  for (int kill = 0; kill < kKills && torn == 0; ++kill) {
    CliProcess cli({"--medium", medium.path(), inst});
    cli.LetRun(std::chrono::microseconds(moment(random)));
    cli.Signal(SIGKILL);
    cli.Wait(20);
    for (const TableFile& file : files) {
      const std::string path = inst + "/" + file.target;
      const bool whole = fs::exists(path) ? ReadFile(path) == file.new_content ||
                                                (file.existed && ReadFile(path) == file.old_content)
                                          : !file.existed;
      torn += !whole;
      EXPECT_TRUE(whole) << file.target << " is torn after kill " << kill;
    }
    std::set<std::string> left;
    std::ranges::set_difference(Names(inst), expected, std::inserter(left, left.begin()));
    runs_leaving_files += !left.empty();
    most_files_left = std::max(most_files_left, left.size());
  }
  std::cout << "a whole run took " << whole_run.count() / 1000 << " ms; " << runs_leaving_files
            << " of " << kKills << " killed runs left files the table does not name (at most "
            << most_files_left << " at once)\n";

  CliProcess last({"--medium", medium.path(), inst});
  ASSERT_EQ(last.Wait(60), 0) << last.output();
  const std::set<std::string> names = Names(inst);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
            std::vector<std::string>(expected.begin(), expected.end()));
  for (const TableFile& file : files) {
    EXPECT_EQ(ReadFile(inst + "/" + file.target), file.new_content) << file.target;
  }
}

// setup-cli --backup killed at random moments, then --restore: every time the installation is
// back exactly as it was, whatever moment the kill met (a copy, a group of renames, the
// records of the backup).
TEST(KilledRuns, TheRestoreOfABackedUpRunKilledAtAnyMomentGivesBackTheTree) {
  constexpr int kFiles = 120;
  constexpr int kKills = 100;
  std::string why_not;
  const std::unique_ptr<SmallFilesystem> fast = SmallFilesystem::Mount(64 << 20, &why_not);
  TempDir scratch;
  const std::string root = fast ? fast->path() : scratch.path();
  if (!fast) std::cout << "the installation lies on disk: " << why_not << "\n";

  TempDir medium;
  medium.Write("Patch.Ini", "[Info]\r\nUnix=Ja\r\n");
  std::mt19937 random(20261216);
  std::string table;
  const std::string original = root + "/original";
  fs::create_directories(original + "/SUB1");
  std::ofstream(original + "/zozazu.exe") << "z";
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    // Files at the top and in SUB1, which exists, and in SUB2 and SUB3, which the run makes.
    const std::string dir = i % 4 == 0 ? "" : "SUB" + std::to_string(i % 4);
    medium.Write(name, std::string(100 + random() % 9000, static_cast<char>('a' + i % 26)));
    table += (dir.empty() ? std::string(name) : TableLine(name, dir)) + "\r\n";
    if (i % 3 != 0 && (dir.empty() || dir == "SUB1")) {
      const std::string path = original + "/" + (dir.empty() ? name : dir + "/" + name);
      std::ofstream(path, std::ios::binary) << "old " << i << std::string(random() % 5000, 'o');
      fs::permissions(path, i % 2 ? fs::perms(0640) : fs::perms(0604));
    }
  }
  medium.Write("Update.tab", table);
  const testing::Tree before = testing::TreeOf(original);

  const std::string inst = root + "/inst";
  const std::string saved = root + "/backup";
  auto fresh = [&] {
    fs::remove_all(inst);
    fs::remove_all(saved);
    fs::copy(original, inst, fs::copy_options::recursive);
    for (const auto& item : fs::recursive_directory_iterator(original)) {
      fs::permissions(inst + "/" + item.path().lexically_relative(original).string(),
                      item.status().permissions());
    }
  };
  fresh();
  const auto start = std::chrono::steady_clock::now();
  {
    CliProcess whole({"--medium", medium.path(), "--backup", saved, inst});
    ASSERT_EQ(whole.Wait(60), 0) << whole.output();
  }
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  int wrong = 0;
  std::uniform_int_distribution<long> moment(0, whole_run.count());
  for (int kill = 0; kill < kKills && wrong == 0; ++kill) {
    fresh();
    ASSERT_EQ(testing::TreeOf(inst), before);
    CliProcess cli({"--medium", medium.path(), "--backup", saved, inst});
    cli.LetRun(std::chrono::microseconds(moment(random)));
    cli.Signal(SIGKILL);
    cli.Wait(20);
    CliProcess restore({"--restore", saved, inst}, CliProcess::Stdout::Capture);
    const int status = restore.Wait(60);
    // A run killed before it made its backup folder leaves nothing to restore from.
    if (status == 64 && !fs::exists(saved + "/journal.jsonl")) continue;
    EXPECT_EQ(status, 0) << "kill " << kill << ": " << restore.output();
    const bool same = testing::TreeOf(inst) == before;
    wrong += !same;
    EXPECT_TRUE(same) << "kill " << kill << " after " << whole_run.count() << " us at most";
  }
  std::cout << "a whole run with --backup took " << whole_run.count() / 1000 << " ms\n";
}

// A whole-or-none server update killed at random moments, each followed by the same update
// run again: the second run puts back what the first left and installs the update, so every
// time the installation ends exactly as one clean update leaves it (Clientlevel raised once,
// one history line), and nothing is left beside it.
TEST(KilledRuns, AWholeOrNoneUpdateKilledAtAnyMomentEndsAsOneCleanUpdate) {
  constexpr int kFiles = 120;
  constexpr int kKills = 100;
  std::string why_not;
  const std::unique_ptr<SmallFilesystem> fast = SmallFilesystem::Mount(64 << 20, &why_not);
  TempDir scratch;
  const std::string root = fast ? fast->path() : scratch.path();
  if (!fast) std::cout << "the installation lies on disk: " << why_not << "\n";

  TempDir medium;
  medium.Write("Patch.Ini", "[Info]\r\nRelease=5\r\nPatch=2\r\nText=Wartung\r\n");
  std::mt19937 random(20261217);
  std::string table;
  const std::string original = root + "/original";
  testing::LayOutInstallationToBackUp(original);
  fs::create_directories(original + "/SUB1");
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    const std::string dir = i % 4 == 0 ? "" : "SUB" + std::to_string(i % 4);
    medium.Write(name, std::string(100 + random() % 9000, static_cast<char>('a' + i % 26)));
    table += (dir.empty() ? std::string(name) : TableLine(name, dir)) + "\r\n";
    if (i % 3 != 0 && (dir.empty() || dir == "SUB1")) {
      std::ofstream(original + "/" + (dir.empty() ? name : dir + "/" + name), std::ios::binary)
          << "old " << i << std::string(random() % 5000, 'o');
    }
  }
  medium.Write("Update.tab", table);

  const std::string inst = root + "/inst";
  const std::string record = root + "/.inst.unvollendetes-update";
  const std::vector<std::string> update = {"--medium", medium.path(), "--all-or-nothing", inst};
  auto fresh = [&] {
    fs::remove_all(inst);
    fs::copy(original, inst, fs::copy_options::recursive);
  };
  fresh();
  const auto start = std::chrono::steady_clock::now();
  {
    CliProcess clean(update);
    ASSERT_EQ(clean.Wait(60), 0) << clean.output();
  }
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const testing::Tree once = testing::TreeOf(inst);
  ASSERT_NE(ReadFile(inst + "/Server.ini").find("Clientlevel=05"), std::string::npos);
  ASSERT_FALSE(fs::exists(record));

  int wrong = 0;
  int put_back = 0;
  int finished = 0;
  std::uniform_int_distribution<long> moment(0, whole_run.count());
  for (int kill = 0; kill < kKills && wrong == 0; ++kill) {
    fresh();
    {
      CliProcess cli(update);
      cli.LetRun(std::chrono::microseconds(moment(random)));
      cli.Signal(SIGKILL);
      cli.Wait(20);
    }
    // Without its record the killed run either had not begun to change anything or had
    // installed the update whole; run again, an installed update is installed again (and
    // raises Clientlevel again), as it always is.
    if (!fs::exists(record)) {
      const testing::Tree left = testing::TreeOf(inst);
      if (left == once) {
        ++finished;
        continue;
      }
      EXPECT_EQ(left, testing::TreeOf(original)) << "kill " << kill;
    }
    put_back += fs::exists(record);
    CliProcess again(update);
    EXPECT_EQ(again.Wait(60), 0) << "kill " << kill << ": " << again.output();
    const testing::Tree after = testing::TreeOf(inst);
    const bool same = after == once && !fs::exists(record);
    wrong += !same;
    std::string differences;
    for (const auto& [path, state] : after) {
      if (!once.count(path) || once.at(path) != state) differences += " " + path;
    }
    for (const auto& item : once) {
      if (!after.count(item.first)) differences += " -" + item.first;
    }
    EXPECT_TRUE(same) << "kill " << kill << " after " << whole_run.count()
                      << " us at most; differs:" << differences
                      << (fs::exists(record) ? "; the record stays" : "");
  }
  std::cout << "a whole-or-none run took " << whole_run.count() / 1000 << " ms; " << put_back
            << " of " << kKills << " killed runs left an update to put back, " << finished
            << " had finished\n";
}

}  // namespace
}  // namespace setup::cli
