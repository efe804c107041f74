// A plan of the update decides with the same code as the run: for each kind of installation
// the changes planned equal the changes of the run that follows, and planning changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "copy/forwarding_installation.h"
#include "copy/planned_installation.h"
#include "modes/comm_server.h"
#include "modes/server_update.h"
#include "modes/unix_workstation.h"
#include "platform/folder_index.h"
#include "platform/io_error.h"
#include "platform/run_state.h"
#include "testing/mode_fixture.h"
#include "testing/recording_installation.h"
#include "testing/snapshot.h"
#include "testing/table_line.h"

namespace setup::modes {
namespace {

using setup::testing::ModeFixture;

using setup::testing::Snapshot;
using setup::testing::TableLine;

// What one run of a mode did.
struct Result {
  InstallOutcome outcome;
  std::vector<std::string> changes;
  std::vector<std::string> messages;
  std::vector<std::string> statuses;
};

// Runs the mode that the release description selects, as the OK button does, on a screen and
// progress window of its own that answers Yes to every question, with every change going to
// `inner`. A failure that stops the run is recorded as the message the OK button would show.
Result RunMode(ModeFixture& f, copy::TargetInstallation* inner) {
  setup::testing::RecordingScreen screen;
  copy::TProgressForm progress{screen};
  screen.Attach(&progress);
  screen.AnswerQuestions({copy::Answer::Yes});
  progress.FormCreate();
  copy::RealInstallation real{progress, platform::PosixEnvironment()};
  setup::testing::RecordingInstallation recorder(inner ? *inner : real, f.target.path(),
                                                 f.medium.path());
  const Installation installation{progress,        recorder, f.medium.path(),
                                  f.target.path(), f.info,   f.start_date};
  Result result;
  try {
    if (f.info.Unix == "Ja") {
      result.outcome = InstallUnixWorkstation(installation);
    } else if (f.info.KS == "Ja") {
      result.outcome = InstallCommServer(installation);
    } else {
      result.outcome = InstallServer(installation);
    }
  } catch (const platform::IoError& error) {
    result.outcome = InstallOutcome::Failed;
    screen.ShowMessage(copy::MessageKind::Error, error.what(), copy::Buttons::Ok);
  }
  result.changes = recorder.changes();
  result.messages = screen.MessageTexts();
  result.statuses = screen.statuses();
  return result;
}

TEST(PlanOfTheUpdate, EqualsTheRunThatFollowsAndChangesNothing) {
  static const struct {
    const char* what;
    std::function<void(ModeFixture&)> setup;
    InstallOutcome outcome;
  } cases[] = {
      {"split server installation with database markers, a twin and the Unix history",
       [](ModeFixture& f) {
         f.info.Release = "5";
         f.info.Patch = "2";
         f.info.Text = "Wartung";
         f.info.QM80UPD = "Ja";
         f.info.KVMODUL = "Ja";
         f.info.APPL = "AN";
         f.info.CR = "Ja";
         f.ServerInstallation("PALIX-VERSION=32-Bit\r\nClientlevel=04\r\n");
         std::remove(f.target.Path("ZEXEC32.EXE").c_str());
         std::remove(f.target.Path("LOG/Historie").c_str());
         f.target.Write("LOG/UnixHistorie", "unix\r\n");
         f.target.MakeDir("CLIENT/WORKSTATION");
         f.target.MakeDir("Reports");
         f.target.Write("32bit/qxbase.dll", "split");
         f.target.Write("32bit/ORAKX.DLL", "oracle");
         f.target.MakeDir("16bit");
         f.target.Write("MASKE.DAT", "twin");
         f.target.Write("forms/maske.dat", "alt");
         f.MediumFiles({"LIESMICH.TXT", "PROG/KERN.DLL", "MASKE.DAT", "DRUCK16.DLL", "DRUCK32.DLL",
                        "ORAZUGR.DLL", "SQLZUGR.DLL", "ORASQL.DLL"});
         f.Table({"; alle Arten", "LIESMICH.TXT", "PROG\\KERN.DLL", TableLine("MASKE.DAT", "FORMS"),
                  TableLine("DRUCK16.DLL", "Root16", "DRUCK.DLL"),
                  TableLine("DRUCK32.DLL", "Root32", "DRUCK.DLL"),
                  TableLine("ORAZUGR.DLL", "oracle", "ZUGRIFF.DLL"),
                  TableLine("SQLZUGR.DLL", "SQL", "ZUGRIFF.DLL"),
                  TableLine("ORASQL.DLL", "Orasql", "ORA.DLL"), std::string(40, 'x')});
       },
       InstallOutcome::Completed},
      {"installation in one piece whose table brings the split marker and its own Server.ini",
       [](ModeFixture& f) {
         f.ServerInstallation("PALIX-VERSION=16-Bit\r\nClientlevel=04\r\n");
         // The medium's Server.ini replaces the installation's before the completion reads it.
         f.medium.Write("SERVER.INI", "[Server]\r\nPfad=X\r\n[Installation]\r\nClientlevel=07\r\n");
         f.MediumFiles({"A16.DLL", "B16.DLL", "B32.DLL", "32Bit/QXBASE.DLL"});
         f.Table({TableLine("A16.DLL", "Root16", "A.DLL"), "32Bit\\QXBASE.DLL",
                  TableLine("B16.DLL", "Root16", "B.DLL"), TableLine("B32.DLL", "Root32", "B.DLL"),
                  "SERVER.INI"});
       },
       InstallOutcome::Completed},
      {"a missing source ends the run where it stands",
       [](ModeFixture& f) {
         f.ServerInstallation();
         f.MediumFiles({"A.TXT", "C.TXT"});
         f.Table({"A.TXT", TableLine("B.TXT", "SUB"), "C.TXT"});
       },
       InstallOutcome::Cancelled},
      {"database-only refusal after the history moved and the workstation got Server.ini",
       [](ModeFixture& f) {
         f.info.DB = "Ja";
         f.info.QM80UPD = "Ja";
         f.ServerInstallation();
         std::remove(f.target.Path("ZEXEC32.EXE").c_str());
         std::remove(f.target.Path("LOG/Historie").c_str());
         f.target.Write("LOG/UnixHistorie", "unix\r\n");
         f.target.MakeDir("CLIENT/WORKSTATION");
         f.target.Write("tyra/interfac", "");
       },
       InstallOutcome::Refused},
      {"a file where a folder is to be made: the question, answered Yes, ends the run",
       [](ModeFixture& f) {
         f.ServerInstallation();
         f.target.Write("PROG", "a file");
         f.MediumFiles({"A.TXT", "PROG/NEU.DLL", "B.TXT"});
         f.Table({"A.TXT", "PROG\\NEU.DLL", "B.TXT"});
       },
       InstallOutcome::Cancelled},
      {"a read-only Server.ini stops the completion at its first key",
       [](ModeFixture& f) {
         f.info.QM80UPD = "Ja";
         f.ServerInstallation("Clientlevel=04\r\n");
         ::chmod(f.target.Path("Server.ini").c_str(), 0444);
         f.MediumFiles({"A.TXT"});
         f.Table({"A.TXT"});
       },
       InstallOutcome::Failed},
      {"a read-only history stops the completion at its line",
       [](ModeFixture& f) {
         f.ServerInstallation("Clientlevel=04\r\n");
         ::chmod(f.target.Path("LOG/Historie").c_str(), 0444);
         f.Table({});
       },
       InstallOutcome::Failed},
      {"communications server",
       [](ModeFixture& f) {
         f.info.KS = "Ja";
         f.target.Write("lxcom32.dll", "");
         f.target.Write("KOM.DAT", "twin");
         f.MediumFiles({"KOM.DAT", "K16.DLL", "K32.DLL", "ORA.DLL"});
         f.Table({TableLine("KOM.DAT", "SUB"), TableLine("K16.DLL", "Root16", "K.DLL"),
                  TableLine("K32.DLL", "Root32", "K.DLL"),
                  TableLine("ORA.DLL", "Oracle", "ORA.DLL"), std::string(25, 'k')});
       },
       InstallOutcome::Completed},
      {"Unix workstation",
       [](ModeFixture& f) {
         f.info.Unix = "Ja";
         f.target.Write("zozazu.exe", "");
         f.target.Write("MASKE.DAT", "stays");
         f.MediumFiles({"MASKE.DAT", "D16.DLL"});
         f.Table({TableLine("MASKE.DAT", "FORMS"), TableLine("D16.DLL", "Root16", "D.DLL")});
       },
       InstallOutcome::Completed},
  };
  for (const auto& c : cases) {
    ModeFixture f;
    c.setup(f);
    const std::string before = Snapshot(f.target.path());

    copy::PlannedInstallation plan{platform::PosixEnvironment()};
    const Result planned = RunMode(f, &plan);
    EXPECT_EQ(Snapshot(f.target.path()), before) << c.what;
    EXPECT_FALSE(plan.items().empty()) << c.what;

    const Result run = RunMode(f, nullptr);
    EXPECT_EQ(run.outcome, c.outcome) << c.what;
    EXPECT_FALSE(run.changes.empty()) << c.what;
    EXPECT_NE(Snapshot(f.target.path()), before) << c.what;
    EXPECT_EQ(planned.outcome, run.outcome) << c.what;
    EXPECT_EQ(planned.changes, run.changes) << c.what;
    EXPECT_EQ(planned.messages, run.messages) << c.what;
    EXPECT_EQ(planned.statuses, run.statuses) << c.what;
  }
}

// The place `path` names as the kernel finds it: its folder's real path and its name. A folder
// that does not exist (yet) is named by its parent's place and its name.
std::string Place(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
    if (real) return real.get();
    const std::string parent = Place(path.substr(0, slash));
    return name == ".." ? platform::FolderOf(parent) : parent;
  }
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  std::unique_ptr<char, void (*)(void*)> real(::realpath(folder.c_str(), nullptr), ::free);
  return platform::AppendName(real ? std::string(real.get()) : Place(folder), name);
}

// A plan's item in the words RunObserver uses, with places for paths.
std::string Described(const copy::PlanItem& item) {
  using Action = copy::PlanItem::Action;
  const std::string line = std::to_string(item.line) + " ";
  switch (item.action) {
    case Action::MakeFolder:
      return line + "mkdir " + Place(item.target);
    case Action::Create:
    case Action::Replace:
      return line + copy::ActionName(item.action) + " " + Place(item.target) + " from " +
             Place(item.source);
    case Action::Delete:
      return line + "delete " + Place(item.target);
    case Action::Rename:
    case Action::Copy:
      return line + copy::ActionName(item.action) + " " + Place(item.source) + " -> " +
             Place(item.target);
    case Action::Skip:
      if (!item.target.empty())
        return line + "skip " + Place(item.source) + " -> " + Place(item.target);
      return line + "skip " + Place(item.source) + " " + item.reason;
    case Action::WriteKey:
      return line + "write " + Place(item.target) + " [" + item.section + "] " + item.key + ": " +
             item.old_value.value_or("-") + " -> " + item.value;
    case Action::AppendLine:
      return line + "append " + Place(item.target) + ": " + item.value;
    case Action::StartProgram:
      return line + "start " + item.target;
    case Action::Stop:
      return line + "stop";
    case Action::Medium:
      return line + "medium " + item.source;
    case Action::PutBack:
      return line + "putback " + item.target;
  }
  return "";
}

// What a run does, item by item, in the words of a plan: each change with the places the
// platform's lookup gave just before it, and whether the file it installs was there.
class RunObserver : public copy::ForwardingInstallation {
 public:
  using ForwardingInstallation::ForwardingInstallation;

  const std::vector<std::string>& items() const { return items_; }

  platform::Result Apply(const copy::Change& change) override {
    using Kind = copy::Change::Kind;
    const std::string target = platform::ResolvePath(Run(), change.path);
    const std::string source =
        change.source.empty() ? "" : platform::ResolvePath(Run(), change.source);
    struct stat st;
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    std::vector<std::string> levels;  // the folders a MakeFolder may make, in order
    if (change.kind == Kind::MakeFolder) {
      std::string current = target.front() == '/' ? "/" : "";
      for (const std::string& part : platform::SplitComponents(target)) {
        current = platform::AppendName(current, part);
        if (::lstat(current.c_str(), &st) != 0) levels.push_back(current);
      }
    }
    std::vector<std::string> places;
    for (const std::string& level : levels) places.push_back(Place(level));
    const std::string at = std::to_string(line_) + " ";
    const std::string target_place = Place(target);
    const std::string source_place = source.empty() ? "" : Place(source);
    const platform::Result result = ForwardingInstallation::Apply(change);
    switch (change.kind) {
      case Kind::MakeFolder:
        for (std::size_t i = 0; i < levels.size(); ++i) {
          if (::stat(levels[i].c_str(), &st) == 0) items_.push_back(at + "mkdir " + places[i]);
        }
        break;
      case Kind::PlaceFile:
        if (result) {
          items_.push_back(at + (existed ? "replace " : "create ") + target_place + " from " +
                           source_place);
        }
        break;
      case Kind::DeleteFile:
        if (result) items_.push_back(at + "delete " + target_place);
        break;
      case Kind::RenameFile:
      case Kind::CopyFile:
        items_.push_back(
            at + (result ? (change.kind == Kind::RenameFile ? "rename " : "copy ") : "skip ") +
            source_place + " -> " + target_place);
        break;
      case Kind::WriteKey:
        items_.push_back(at + "write " + target_place + " [" + change.section + "] " + change.key +
                         ": " + change.old_value.value_or("-") + " -> " + change.value);
        break;
      case Kind::AppendLine:
        items_.push_back(at + "append " + target_place + ": " + change.value);
        break;
      case Kind::StartProgram:
        items_.push_back(at + "start " + change.path);
        break;
    }
    return result;
  }
  void AtLine(int line) override {
    line_ = line;
    ForwardingInstallation::AtLine(line);
  }
  void Skipped(std::string_view source, std::string_view reason) override {
    items_.push_back(std::to_string(line_) + " skip " +
                     Place(platform::ResolvePath(Run(), source)) + " " + std::string(reason));
    ForwardingInstallation::Skipped(source, reason);
  }
  void Stopped(std::string_view reason) override {
    if (!stopped_) items_.push_back(std::to_string(line_) + " stop");
    stopped_ = true;
    ForwardingInstallation::Stopped(reason);
  }
  void MediumChanged(std::string_view source_dir) override {
    items_.push_back(std::to_string(line_) + " medium " + std::string(source_dir));
    ForwardingInstallation::MediumChanged(source_dir);
  }

 private:
  std::vector<std::string> items_;
  int line_ = 0;
  bool stopped_ = false;
};

// Runs the mode that the release description selects for the installation at `target_dir`,
// as RunMode does: as `plan`, or else for real, with what the run did in `*run_items`.
InstallOutcome RunModeOn(ModeFixture& f, const std::string& target_dir,
                         copy::PlannedInstallation* plan, std::vector<std::string>* run_items) {
  setup::testing::RecordingScreen screen;
  copy::TProgressForm progress{screen};
  screen.Attach(&progress);
  screen.AnswerQuestions({copy::Answer::Yes});
  progress.FormCreate();
  copy::RealInstallation real{progress, platform::PosixEnvironment()};
  RunObserver observer{real};
  copy::TargetInstallation& installation =
      plan != nullptr ? static_cast<copy::TargetInstallation&>(*plan) : observer;
  const Installation on{progress, installation, f.medium.path(), target_dir, f.info, f.start_date};
  InstallOutcome outcome = InstallOutcome::Failed;
  try {
    outcome = f.info.KS == "Ja" ? InstallCommServer(on) : InstallServer(on);
  } catch (const platform::IoError&) {
  }
  if (run_items != nullptr) *run_items = observer.items();
  return outcome;
}

void Link(ModeFixture& f, const std::string& to, const std::string& at) {
  ASSERT_EQ(::symlink(f.target.Path(to).c_str(), f.target.Path(at).c_str()), 0) << at;
}

// The plan finds every path as the run does: item by item, the plan of each case lists what
// the run that follows does, on the same places.
TEST(PlanOfTheUpdate, FindsEveryPathAsTheRunDoes) {
  static const struct {
    const char* what;
    std::function<void(ModeFixture&)> setup;
    const char* target_dir;  // below f.target
    const char* expected;    // a piece of the run's items, so that the case shows what it tests
  } cases[] = {
      {"a linked folder followed by ..",
       [](ModeFixture& f) {
         // TARGETDIR is inst/LINK/.., which the kernel takes to real, the parent of the
         // link's folder; inst holds an installation of its own without A.TXT.
         f.ServerInstallationIn("real");
         f.target.Write("real/A.TXT", "old");
         f.target.MakeDir("real/deep");
         f.ServerInstallationIn("inst");
         Link(f, "real/deep", "inst/LINK");
         f.medium.Write("A.TXT", "new");
         f.Table({"A.TXT"});
       },
       "inst/LINK/..", "replace "},
      {"names whose case differs from the disk in the table and in the installation",
       [](ModeFixture& f) {
         f.ServerInstallationIn("inst");
         f.target.Write("inst/prog/kern.dll", "old");
         f.target.Write("inst/Forms/Maske.Dat", "old");
         f.medium.Write("prog/kern.dll", "new");
         f.medium.Write("MASKE.DAT", "new");
         f.Table({"PROG\\KERN.DLL", TableLine("MASKE.DAT", "FORMS")});
       },
       "inst", "replace "},
      {"a name an earlier line adds and a later line looks up",
       [](ModeFixture& f) {
         f.ServerInstallationIn("inst");
         f.medium.Write("a.txt", "a");
         // Line 2 puts a.txt into SUB and deletes the twin that line 1 installed as A.TXT.
         f.Table({"A.TXT", TableLine("a.txt", "SUB")});
       },
       "inst", "delete "},
      {"a twin the plan deletes and a later line looks for",
       [](ModeFixture& f) {
         f.ServerInstallationIn("inst");
         // Two names for one file on Windows; after the first is deleted as the twin of
         // FORMS\MASKE.DAT, a later line finds the other one.
         f.target.Write("inst/MASKE.DAT", "twin");
         f.target.Write("inst/maske.dat", "other twin");
         f.medium.Write("MASKE.DAT", "new");
         f.Table({TableLine("MASKE.DAT", "FORMS"), "Maske.Dat", TableLine("MASKE.DAT", "FORMS")});
       },
       "inst", "delete "},
      {"a folder the plan makes",
       [](ModeFixture& f) {
         f.ServerInstallationIn("inst");
         f.medium.Write("NEU/TIEF/X.DLL", "x");
         f.medium.Write("NEU/TIEF/Y.DLL", "y");
         f.Table({"NEU\\TIEF\\X.DLL", "neu\\tief\\Y.DLL", "NEU\\TIEF\\X.DLL"});
       },
       "inst", "mkdir "},
      {"TARGETDIR reached through a linked folder and ..",
       [](ModeFixture& f) {
         // a/link/../inst is b/inst to the kernel; a/inst is an installation without A.TXT.
         f.ServerInstallationIn("b/inst");
         f.target.Write("b/inst/A.TXT", "old");
         f.target.MakeDir("b/x");
         f.ServerInstallationIn("a/inst");
         Link(f, "b/x", "a/link");
         f.medium.Write("A.TXT", "new");
         f.Table({"A.TXT"});
       },
       "a/link/../inst", "replace "},
      {"a refused target: the steps the run takes before it refuses",
       [](ModeFixture& f) {
         f.info.DB = "Ja";
         f.info.QM80UPD = "Ja";
         f.ServerInstallationIn("inst");
         std::remove(f.target.Path("inst/ZEXEC32.EXE").c_str());
         std::remove(f.target.Path("inst/LOG/Historie").c_str());
         f.target.Write("inst/LOG/UnixHistorie", "unix\r\n");
         f.target.MakeDir("inst/CLIENT/WORKSTATION");
         f.target.Write("inst/tyra/interfac", "");
       },
       "inst", "copy "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModeFixture f;
    c.setup(f);
    const std::string target_dir = f.target.Path(c.target_dir);
    const std::string before = Snapshot(f.target.path());

    std::vector<std::string> planned;
    InstallOutcome plan_outcome;
    {
      copy::PlannedInstallation plan{platform::PosixEnvironment()};
      plan_outcome = RunModeOn(f, target_dir, &plan, nullptr);
      for (const copy::PlanItem& item : plan.items()) planned.push_back(Described(item));
    }
    EXPECT_EQ(Snapshot(f.target.path()), before);

    std::vector<std::string> run;
    const InstallOutcome run_outcome = RunModeOn(f, target_dir, nullptr, &run);
    EXPECT_EQ(plan_outcome, run_outcome);
    EXPECT_EQ(planned, run);
    const std::string all = ::testing::PrintToString(run);
    EXPECT_NE(all.find(c.expected), std::string::npos) << all;
  }
}

// A plan of a medium made on Windows (lower-case names on disk, capitals in the table) reads
// each folder once however many files it plans: each file is planned into a new folder, then
// into a subdirectory, which deletes the first one as its twin.
TEST(PlanOfTheUpdate, FolderReadsDoNotGrowWithTheNumberOfFiles) {
  std::vector<std::uint64_t> reads;
  for (const int files : {10, 1000}) {
    ModeFixture f;
    f.ServerInstallation();
    std::vector<std::string> lines;
    for (int i = 0; i < files; ++i) {
      const std::string name = "DATEI" + std::to_string(i) + ".DAT";
      f.medium.Write("daten/datei" + std::to_string(i) + ".dat", name);
      lines.push_back("DATEN\\" + name);
      lines.push_back(TableLine("DATEN\\" + name, "KOPIE"));
    }
    f.Table(lines);
    copy::PlannedInstallation plan{platform::PosixEnvironment()};
    const std::uint64_t before = platform::FolderListingsRead(plan.Run());
    EXPECT_EQ(RunMode(f, &plan).outcome, InstallOutcome::Completed);
    reads.push_back(platform::FolderListingsRead(plan.Run()) - before);
    std::map<std::string, int> actions;
    for (const copy::PlanItem& item : plan.items()) ++actions[copy::ActionName(item.action)];
    EXPECT_EQ(actions["create"], 2 * files);
    EXPECT_EQ(actions["delete"], files);
  }
  EXPECT_GT(reads[0], 0u);  // counted in the run they belong to
  EXPECT_EQ(reads[0], reads[1]);
}

}  // namespace
}  // namespace setup::modes
