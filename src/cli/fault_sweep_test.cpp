// Whole updates on the in-memory file system with a fault at every call: each call of a clean
// run is failed in turn (with EIO, then ENOSPC), and the power is cut after each call. Whatever
// fails, the installation holds every file old or new, nothing else, and a run that reports
// success left exactly what a clean run leaves; a backup restores exactly, and a restore that
// failed finishes when run again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/form1.h"
#include "backup/backup_recorder.h"
#include "backup/restore.h"
#include "cli/update_status.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "testing/fault_env.h"
#include "testing/memory_env.h"
#include "testing/recording_screen.h"
#include "testing/server_installation.h"
#include "testing/table_line.h"

namespace setup::cli {
namespace {

using testing::FaultEnv;
using testing::MemoryEnv;
using testing::MemoryTree;
using testing::TableLine;

constexpr char kMedium[] = "/medium";
constexpr char kInst[] = "/srv/Palix Server";
constexpr char kBackup[] = "/root/backup";

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::string Inst(const std::string& relative) { return std::string(kInst) + "/" + relative; }
std::string Medium(const std::string& relative) { return std::string(kMedium) + "/" + relative; }

// The server update: it renames the Unix history, copies Server.ini to the workstation, takes
// the 32-bit variant of a library by the edition in Server.ini, replaces PROG.DLL, installs
// NEU.DAT into new nested folders and HELP.TXT into DOKU (deleting its twin at the top), copies
// GROSS.DAT in blocks, raises Clientlevel, appends to the history and starts the follow-up
// program.
void LayOutServerUpdate(MemoryEnv& env) {
  env.MakeFile(Medium("Patch.Ini"),
               Lines({"[Info]", "Release=5", "Patch=2", "Text=Wartung", "QM80UPD=Ja"}));
  env.MakeFile(Medium("PROG.DLL"), "neues Programm");
  env.MakeFile(Medium("NEU.DAT"), "neu");
  env.MakeFile(Medium("HELP.TXT"), "neue Hilfe");
  env.MakeFile(Medium("GROSS.DAT"), std::string(300000, 'g'));
  env.MakeFile(Medium("LIB16.DLL"), "sechzehn");
  env.MakeFile(Medium("LIB32.DLL"), "zweiunddreißig");
  env.MakeFile(Medium("Update.tab"),
               Lines({"PROG.DLL", TableLine("NEU.DAT", "NEU\\TIEF"), TableLine("HELP.TXT", "DOKU"),
                      TableLine("LIB16.DLL", "Root16", "LIB.DLL"),
                      TableLine("LIB32.DLL", "Root32", "LIB.DLL"), "GROSS.DAT"}));
  env.MakeFile(Inst("Server.ini"),
               testing::ServerIni("PALIX-VERSION=32-Bit\r\nClientlevel=04\r\n"));
  env.MakeFile(Inst("LOG/UnixHistorie"), testing::kHistory);
  env.MakeFile(Inst("PROG.DLL"), std::string(3000, 'p'), 0640);
  env.MakeFile(Inst("HELP.TXT"), "alte Hilfe");
  env.MakeFolder(Inst("DOKU"));
  env.MakeFolder(Inst("CLIENT/WORKSTATION"));
  env.MakeFolder("/root", 0700);
  env.MakeFile(Inst("CLIENT/WORKSTATION/ZEXEC32.EXE"), "", 0755);
}

// The Unix workstation update: it only copies.
void LayOutWorkstationUpdate(MemoryEnv& env) {
  env.MakeFile(Medium("Patch.Ini"), Lines({"[Info]", "Unix=Ja", "Titel=UPDATE"}));
  env.MakeFile(Medium("A.TXT"), "a neu");
  env.MakeFile(Medium("B.TXT"), "b neu");
  env.MakeFile(Medium("Update.tab"), Lines({"A.TXT", TableLine("B.TXT", "BIN")}));
  env.MakeFile(Inst("ZOZAZU.EXE"), "", 0755);
  env.MakeFile(Inst("A.TXT"), "a alt");
  env.MakeFolder("/root", 0700);
}

// The communications-server update: the variant of the installation's edition.
void LayOutCommServerUpdate(MemoryEnv& env) {
  env.MakeFile(Medium("Patch.Ini"), Lines({"[Info]", "KS=Ja"}));
  env.MakeFile(Medium("KOM16.DLL"), "16");
  env.MakeFile(Medium("KOM32.DLL"), "32");
  env.MakeFile(Medium("Update.tab"), Lines({TableLine("KOM16.DLL", "Root16", "KOM.DLL"),
                                            TableLine("KOM32.DLL", "Root32", "KOM.DLL")}));
  env.MakeFile(Inst("lxcom16.dll"), "");
  env.MakeFile(Inst("KOM.DLL"), "alt");
}

struct Case {
  const char* name;
  void (*lay_out)(MemoryEnv&);
  bool backup = false;
  bool all_or_nothing = false;
};

// A case as the test's name shows it.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"server", LayOutServerUpdate},
    {"server --backup", LayOutServerUpdate, true},
    {"server --all-or-nothing", LayOutServerUpdate, false, true},
    {"workstation", LayOutWorkstationUpdate},
    {"workstation --backup", LayOutWorkstationUpdate, true},
    {"comm-server", LayOutCommServerUpdate},
    {"comm-server --all-or-nothing", LayOutCommServerUpdate, false, true},
};

const Case kBackedUpCases[] = {
    {"server --backup", LayOutServerUpdate, true},
    {"workstation --backup", LayOutWorkstationUpdate, true},
};

// How one run ended.
struct Ended {
  int status = -1;
  bool backup_started = false;
  std::vector<std::string> errors;  // the texts of the error boxes
  std::string escaped;              // what was thrown out of the run, if anything
};

std::string Shown(const std::vector<std::string>& texts) {
  std::string shown;
  for (const std::string& text : texts) shown += "\n  " + text;
  return shown;
}

// One update as setup-cli runs it, on `env`.
Ended RunUpdate(platform::Env& env, const Case& c) {
  Ended ended;
  try {
    testing::RecordingScreen screen;
    // Every question after a failure is answered as setup-cli answers it at the end of its
    // input: stop the installation.
    for (int i = 0; i < 8; ++i) screen.AnswerQuestions({copy::Answer::Yes});
    app::TForm1 form(screen, env);
    screen.Attach(&form.ProgressForm());
    form.FormCreate(kMedium);
    screen.SetDirLabel(kInst);
    if (c.backup) {
      auto started = backup::BackupRecorder::Start(env, kBackup, kInst);
      if (auto* refused = std::get_if<std::string>(&started)) {
        ended.errors.push_back(*refused);
        ended.status = 64;
        return ended;
      }
      ended.backup_started = true;
      form.BackUpInto(std::move(std::get<std::unique_ptr<backup::BackupRecorder>>(started)));
    }
    if (c.all_or_nothing) form.SetAllOrNothing();
    const std::optional<modes::InstallOutcome> outcome = form.Button1Click();
    ended.status = UpdateStatus(form, *outcome);
    for (const auto& message : screen.messages()) {
      if (message.kind == copy::MessageKind::Error) ended.errors.push_back(message.text);
    }
    if (form.BackupNotClosed()) ended.errors.push_back(*form.BackupNotClosed());
  } catch (const std::exception& error) {
    ended.escaped = error.what();
  } catch (...) {
    ended.escaped = "an exception of no known type";
  }
  return ended;
}

// Restores the backup on `env`: "" when done, else why not.
std::string RunRestore(platform::Env& env) {
  platform::RunState run(env);
  try {
    const backup::RestoreReport report = backup::Restore(run, kBackup, kInst);
    return report.conflicts.empty() ? "" : Shown(report.conflicts);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// An entry as a message shows it: its kind, mode and the start of its content.
std::string Brief(const testing::MemoryEntry& entry) {
  std::ostringstream shown;
  shown << entry.kind << " " << std::oct << entry.mode << std::dec << " \""
        << entry.content.substr(0, 40) << (entry.content.size() > 40 ? "...\"" : "\"");
  return shown.str();
}

// The entries where `now` differs from `expected`; "" when none does.
std::string Differences(const MemoryTree& expected, const MemoryTree& now) {
  std::ostringstream why;
  for (const auto& [path, entry] : now) {
    const auto want = expected.find(path);
    if (want == expected.end()) {
      why << "\n  " << path << " is there: " << Brief(entry);
    } else if (!(want->second == entry)) {
      why << "\n  " << path << " is " << Brief(entry) << ", not " << Brief(want->second);
    }
  }
  for (const auto& [path, entry] : expected) {
    if (!now.count(path)) why << "\n  " << path << " is missing: " << Brief(entry);
  }
  return why.str();
}

// The server update renames the Unix history before its last check, and a refusal after it
// keeps the rename: the history under its new name with its old content is a state of its own.
const std::pair<std::string, std::string> kRenames[] = {{"LOG/UnixHistorie", "LOG/Historie"}};

// The keys of an INI file by "[section]key", with their values.
std::map<std::string, std::string> KeysOf(const std::string& bytes) {
  std::map<std::string, std::string> keys;
  std::string section;
  std::istringstream lines(bytes);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      section = line;
    } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      keys[section + line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return keys;
}

// Server.ini is written a key at a time, each write whole: each key is old or new.
bool KeysOldOrNew(const std::string& path, const MemoryTree& before, const MemoryTree& after,
                  const testing::MemoryEntry& entry) {
  if (path != "Server.ini" || !before.count(path) || !after.count(path)) return false;
  const auto old_keys = KeysOf(before.at(path).content);
  const auto new_keys = KeysOf(after.at(path).content);
  for (const auto& [key, value] : KeysOf(entry.content)) {
    const auto old_value = old_keys.find(key);
    const auto new_value = new_keys.find(key);
    if ((old_value == old_keys.end() || old_value->second != value) &&
        (new_value == new_keys.end() || new_value->second != value)) {
      return false;
    }
  }
  return true;
}

// Why `now` is not a mix of `before` and `after`, entry by entry; "" when it is.
std::string NotOldOrNew(const MemoryTree& before, const MemoryTree& after, const MemoryTree& now) {
  std::ostringstream why;
  for (const auto& [path, entry] : now) {
    const auto old = before.find(path);
    const auto fresh = after.find(path);
    const bool is_old = old != before.end() && old->second == entry;
    const bool is_new = fresh != after.end() && fresh->second == entry;
    bool is_renamed = false;
    for (const auto& [from, to] : kRenames) {
      const auto renamed = before.find(from);
      is_renamed |= to == path && renamed != before.end() && renamed->second == entry;
    }
    if (!is_old && !is_new && !is_renamed && !KeysOldOrNew(path, before, after, entry)) {
      why << "\n  " << path << " is neither old nor new: " << Brief(entry);
    }
  }
  for (const MemoryTree* tree : {&before, &after}) {
    for (const auto& [path, entry] : *tree) {
      const bool in_both = before.count(path) && after.count(path);
      if (in_both && !now.count(path)) why << "\n  " << path << " is gone";
    }
  }
  return why.str();
}

// A sweep over one case: the clean run, then a fault at every one of its calls.
class FaultSweep : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    GetParam().lay_out(memory_);
    before_ = memory_.Snapshot(kInst);
    const Ended clean = RunUpdate(faults_, GetParam());
    ASSERT_EQ(clean.status, 0) << clean.escaped << Shown(clean.errors);
    calls_ = faults_.calls();
    after_ = memory_.Snapshot(kInst);
    ASSERT_NE(before_, after_);
  }

  // A fresh installation and medium in `env`, as before the clean run.
  static void LayOut(MemoryEnv& env) { GetParam().lay_out(env); }

  MemoryEnv memory_;
  FaultEnv faults_{memory_};
  MemoryTree before_;
  MemoryTree after_;
  long calls_ = 0;
};

TEST_P(FaultSweep, EveryCallFailedInTurnLeavesEveryFileOldOrNewAndSaysWhy) {
  for (const int error : {EIO, ENOSPC}) {
    long failed_runs = 0;
    for (long n = 1; n <= calls_; ++n) {
      MemoryEnv memory;
      LayOut(memory);
      FaultEnv faults(memory);
      faults.FailCall(n, error);
      const Ended ended = RunUpdate(faults, GetParam());
      const std::string where = std::string(GetParam().name) + ": call " + std::to_string(n) +
                                " (" + faults.failed() + ") failed with " + std::strerror(error);
      ASSERT_EQ(ended.escaped, "") << where;
      const MemoryTree now = memory.Snapshot(kInst);
      EXPECT_EQ(NotOldOrNew(before_, after_, now), "") << where;
      if (ended.status == 0) {
        EXPECT_EQ(Differences(after_, now), "") << where << ": the run reported success";
      } else {
        ++failed_runs;
        EXPECT_FALSE(ended.errors.empty()) << where << ": exit " << ended.status << " says nothing";
      }
      if (ended.backup_started) {
        EXPECT_EQ(RunRestore(memory), "") << where << ": the backup does not restore";
        EXPECT_EQ(Differences(before_, memory.Snapshot(kInst)), "") << where << ": restored";
      }
      if (::testing::Test::HasFailure()) return;
    }
    std::printf("%s: %ld calls, each failed with %s; %ld runs ended in failure\n", GetParam().name,
                calls_, std::strerror(error), failed_runs);
  }
}

TEST_P(FaultSweep, APowerCutAfterAnyCallLeavesAStateTheNextRunFinishes) {
  Case without_backup = GetParam();
  without_backup.backup = false;
  for (long n = 0; n <= calls_; ++n) {
    MemoryEnv memory;
    LayOut(memory);
    {
      FaultEnv faults(memory);
      // The machine stops after call n: nothing after it happens.
      faults.FailFrom(n + 1, EIO);
      (void)RunUpdate(faults, GetParam());
    }
    memory.CutPower();
    const std::string where =
        std::string(GetParam().name) + ": power cut after call " + std::to_string(n);
    // Every file is old or new; a temporary file of ours may be left for the next run.
    MemoryTree now = memory.Snapshot(kInst);
    std::erase_if(now, [](const auto& item) {
      return platform::IsTemporaryFileName(platform::NameOf(item.first));
    });
    EXPECT_EQ(NotOldOrNew(before_, after_, now), "") << where;

    const Ended again = RunUpdate(memory, without_backup);
    ASSERT_EQ(again.escaped, "") << where;
    EXPECT_EQ(again.status, 0) << where << ": the run after the restart" << Shown(again.errors);
    const MemoryTree restarted = memory.Snapshot(kInst);
    for (const auto& [path, entry] : restarted) {
      EXPECT_TRUE(before_.count(path) || after_.count(path))
          << where << ": " << path << " is left after the run after the restart";
    }
    // A whole-or-none update that had not finished is put back first, so the next run ends as
    // a clean one; one that had finished is simply run again.
    if (GetParam().all_or_nothing && Differences(after_, now) != "") {
      EXPECT_EQ(Differences(after_, restarted), "") << where;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// A restore of a clean run's backup with a fault at every one of its calls: the installation
// is left a mix of the update's files and the old ones, and the restore run again finishes.
class RestoreSweep : public FaultSweep {};

TEST_P(RestoreSweep, ARestoreFailedAtAnyCallFinishesWhenRunAgain) {
  // The calls of a clean restore, counted on a copy of the updated installation.
  long restore_calls = 0;
  {
    MemoryEnv memory;
    LayOut(memory);
    ASSERT_EQ(RunUpdate(memory, GetParam()).status, 0);
    FaultEnv faults(memory);
    ASSERT_EQ(RunRestore(faults), "");
    restore_calls = faults.calls();
  }
  for (const int error : {EIO, ENOSPC}) {
    for (long n = 1; n <= restore_calls; ++n) {
      MemoryEnv memory;
      LayOut(memory);
      ASSERT_EQ(RunUpdate(memory, GetParam()).status, 0);
      FaultEnv faults(memory);
      faults.FailCall(n, error);
      const std::string failed = RunRestore(faults);
      const std::string where = std::string(GetParam().name) + ": restore call " +
                                std::to_string(n) + " (" + faults.failed() + ") failed with " +
                                std::strerror(error);
      if (failed.empty()) {
        EXPECT_EQ(Differences(before_, memory.Snapshot(kInst)), "") << where;
      } else {
        EXPECT_EQ(NotOldOrNew(before_, after_, memory.Snapshot(kInst)), "") << where;
        EXPECT_EQ(RunRestore(memory), "") << where << ": run again";
        EXPECT_EQ(Differences(before_, memory.Snapshot(kInst)), "") << where << ": run again";
      }
      if (::testing::Test::HasFailure()) return;
    }
    std::printf("%s: restore of %ld calls, each failed with %s\n", GetParam().name, restore_calls,
                std::strerror(error));
  }
}

INSTANTIATE_TEST_SUITE_P(WholeUpdates, FaultSweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(BackedUpUpdates, RestoreSweep, ::testing::ValuesIn(kBackedUpCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace setup::cli
