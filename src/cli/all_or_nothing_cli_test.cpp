// Whole runs of setup-cli with all-or-nothing: an update that does not finish puts the
// installation back, byte for byte and mode for mode, and ends with the status it has without
// the switch; without the switch what was copied stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/cli_process.h"
#include "testing/server_installation.h"
#include "testing/small_filesystem.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::CliProcess;
using setup::testing::CliRun;
using setup::testing::TableLine;
using setup::testing::Tree;
using setup::testing::TreeOf;

// The server update to undo, and where its record lies while it is unfinished.
struct WholeOrNone : setup::testing::ServerUpdateToUndo {
  // The record of an unfinished update, beside the installation.
  std::string Record() const {
    return std::filesystem::path(inst).parent_path().string() + "/." +
           std::filesystem::path(inst).filename().string() + ".unvollendetes-update";
  }
};

// Every name in `root` but the installation and the transcript: what a run must not touch.
std::string Outside(const std::string& root, const std::string& inst) {
  std::string names;
  for (const auto& item : std::filesystem::directory_iterator(root)) {
    const std::string name = item.path().filename().string();
    // A record that is being removed, in the background, after its update was installed or
    // put back: it is gone from its place, and soon altogether.
    if (name.find(".unvollendetes-update.entfernen-") != std::string::npos) continue;
    if (item.path() != inst && name != "transcript.jsonl") names += name + " ";
  }
  return names;
}

struct Ending {
  const char* what;
  std::function<void(WholeOrNone&)> setup;  // before the run
  std::vector<std::string> options;
  std::string_view input;
  int status;  // with the switch and without
  // For a run that a test drives itself (a signal): returns its status.
  std::function<int(WholeOrNone&, const std::vector<std::string>&)> drive = nullptr;
};

const std::vector<Ending>& Endings() {
  static const std::vector<Ending> endings = {
      {"Abbrechen at the first file", nullptr, {"--cancel-at", "1"}, "j\n", 2},
      {"Abbrechen at a middle file", nullptr, {"--cancel-at", "3"}, "j\n", 2},
      {"Abbrechen at the last file", nullptr, {"--cancel-at", "12"}, "j\n", 2},
      {"Yes to the retry question",
       [](WholeOrNone& r) { ::chmod((r.inst + "/PROG.DLL").c_str(), 0444); },
       {},
       "j\n",
       2},
      {"a missing source on disk 2 of 3",
       [](WholeOrNone& r) {
         r.Table({"PROG.DLL", "FLOPPYWECHSEL"});
         r.scratch.Write("disk2/Update.tab", "NEU.DAT\r\nFEHLT.DAT\r\nFLOPPYWECHSEL\r\n");
         r.scratch.Write("disk2/NEU.DAT", "neu");
         r.scratch.Write("disk3/Update.tab", "HELP.TXT\r\n");
         r.scratch.Write("disk3/HELP.TXT", "neue Hilfe");
       },
       {},
       "",
       2},
      {"a refused entry",
       [](WholeOrNone& r) {
         r.Table({"PROG.DLL", TableLine("NEU.DAT", "..\\..\\AUSSEN")});
       },
       {},
       "",
       2},
      // The server checks rename the history and copy Server.ini before they refuse.
      {"a database-only update, refused",
       [](WholeOrNone& r) {
         r.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Ja\r\nDB=Ja\r\n");
         r.Inst("tyra/interfac", "");
       },
       {},
       "",
       1},
      {"a read-only history",
       [](WholeOrNone& r) { ::chmod((r.inst + "/LOG/UnixHistorie").c_str(), 0444); },
       {},
       "",
       3},
      {"Server.ini that cannot be written",
       [](WholeOrNone& r) { ::chmod((r.inst + "/Server.ini").c_str(), 0444); },
       {},
       "",
       3},
      {"SIGTERM during a large file",
       nullptr,
       {"--cancel-at", "12"},
       "",
       128 + SIGTERM,
       [](WholeOrNone& r, const std::vector<std::string>& options) {
         // The cancel question waits for its answer in the middle of GROSS.DAT.
         CliProcess cli(r.Args(options));
         if (!cli.WaitForOutput("abbrechen ?")) return -2;
         cli.Signal(SIGTERM);
         return cli.Wait();
       }},
  };
  return endings;
}

// The disks of the set, when the row made them.
std::vector<std::string> DiskOptions(const WholeOrNone& r) {
  if (!std::filesystem::exists(r.scratch.Path("disk2"))) return {};
  return {"--medium", r.scratch.Path("disk2"), "--medium", r.scratch.Path("disk3")};
}

TEST(AllOrNothing, EveryWayOfNotFinishingPutsTheInstallationBack) {
  for (const Ending& e : Endings()) {
    for (const bool whole : {true, false}) {
      WholeOrNone r;
      if (e.setup) e.setup(r);
      const Tree before = TreeOf(r.inst);
      const std::string outside = Outside(r.scratch.path(), r.inst);
      std::vector<std::string> options = DiskOptions(r);
      options.insert(options.end(), e.options.begin(), e.options.end());
      if (whole) options.push_back("--all-or-nothing");
      int status;
      std::string output;
      if (e.drive) {
        status = e.drive(r, options);
      } else {
        const CliRun run = r.Run(options, e.input);
        status = run.status;
        output = run.output;
      }
      const std::string what = std::string(e.what) + (whole ? " (all or nothing)" : "");
      EXPECT_EQ(status, e.status) << what << "\n" << output;
      if (whole) {
        EXPECT_EQ(TreeOf(r.inst), before) << what << "\n" << output;
        EXPECT_FALSE(std::filesystem::exists(r.Record())) << what;
        const auto restores = testing::EventsOf(testing::ReadLines(r.transcript), "restore");
        if (!e.drive) {
          ASSERT_EQ(restores.size(), 1u) << what;
          EXPECT_NE(restores[0].find(R"("outcome":"restored")"), std::string::npos) << what;
        }
      } else {
        // What was copied stays.
        EXPECT_NE(TreeOf(r.inst), before) << what;
      }
      EXPECT_EQ(Outside(r.scratch.path(), r.inst), outside) << what;
    }
  }
}

// A full disk is a failure like any other: the installation lies on a small file system that
// has room for the record but not for the large file.
TEST(AllOrNothing, AFullDiskIsPutBack) {
  std::string why_not;
  const auto fs = setup::testing::SmallFilesystem::Mount(1 << 20, &why_not);
  if (!fs) GTEST_SKIP() << "needs a small tmpfs: " << why_not;
  WholeOrNone r;
  r.inst = fs->Path("Palix Server");
  setup::testing::LayOutInstallationToBackUp(r.inst);
  r.medium.Write("GROSS.DAT", std::string(2 << 20, 'g'));
  const Tree before = TreeOf(r.inst);
  const CliRun run = r.Run({"--all-or-nothing"});
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
  EXPECT_EQ(TreeOf(r.inst), before) << run.output;
  EXPECT_FALSE(std::filesystem::exists(r.Record()));
}

// The switch on the medium: AllesOderNichts=Ja does what --all-or-nothing does, and an update
// that finishes leaves nothing beside the installation.
TEST(AllOrNothing, TheMediumTurnsItOnAndAFinishedUpdateLeavesNoRecord) {
  WholeOrNone r;
  r.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Ja\r\nAllesOderNichts=Ja\r\n");
  const Tree before = TreeOf(r.inst);
  const std::string outside = Outside(r.scratch.path(), r.inst);
  const CliRun cancelled = r.Run({"--cancel-at", "3"}, "j\n");
  EXPECT_EQ(cancelled.status, 2) << cancelled.output;
  EXPECT_EQ(TreeOf(r.inst), before);
  EXPECT_NE(cancelled.output.find("Information: Das Update wurde nicht vollständig installiert. "
                                  "Die Installation ist zurückgesetzt: "),
            std::string::npos)
      << cancelled.output;

  const CliRun finished = r.Run();
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(r.scratch.Read("Palix Server/PROG.DLL"), "neues Programm");
  EXPECT_EQ(testing::EventsOf(finished.transcript, "restore").size(), 0u);
  EXPECT_EQ(Outside(r.scratch.path(), r.inst), outside);
}

// After a kill the record stays; the next start puts the update back before it runs, and a
// plan says so first and changes nothing.
TEST(AllOrNothing, TheNextStartPutsBackAnUpdateThatWasKilled) {
  WholeOrNone r;
  const Tree before = TreeOf(r.inst);
  {
    CliProcess cli(r.Args({"--all-or-nothing", "--cancel-at", "12"}));
    ASSERT_TRUE(cli.WaitForOutput("abbrechen ?")) << cli.output();
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(), -1);
  }
  ASSERT_TRUE(std::filesystem::exists(r.Record()));
  const Tree killed = TreeOf(r.inst);
  ASSERT_NE(killed, before);

  const CliRun plan = r.Run({"--plan"});
  EXPECT_EQ(plan.status, 0) << plan.output;
  const auto items = testing::EventsOf(plan.transcript, "plan");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(testing::Field(items[0], "action"), "putback") << items[0];
  EXPECT_EQ(testing::Field(items[0], "target"), r.Record()) << items[0];
  EXPECT_EQ(TreeOf(r.inst), killed);

  // A record that cannot be read (a damaged line in the middle of its journal): the put-back
  // fails, and no update changes the installation until it can be put back.
  const std::string journal = r.Record() + "/journal.jsonl";
  const std::string recorded = testing::ReadFile(journal);
  {
    std::ofstream damage(journal, std::ios::app);
    damage << "{kaputt\n" << recorded.substr(recorded.find('\n') + 1);
  }
  const CliRun refused = r.Run({"--all-or-nothing"});
  EXPECT_EQ(refused.status, 3) << refused.output;
  EXPECT_NE(refused.output.find(" unterbrochene Update konnte nicht zurückgesetzt werden:\n"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(TreeOf(r.inst), killed);
  EXPECT_TRUE(std::filesystem::exists(r.Record()));
  std::ofstream(journal, std::ios::trunc) << recorded;

  // The next update puts it back and then runs as asked: cancelled and put back here, so the
  // installation is as before the first run.
  const CliRun next = r.Run({"--all-or-nothing", "--cancel-at", "1"}, "j\n");
  EXPECT_EQ(next.status, 2) << next.output;
  EXPECT_NE(next.output.find(" unterbrochene Update ist zurückgesetzt: "), std::string::npos)
      << next.output;
  EXPECT_EQ(TreeOf(r.inst), before) << next.output;
  EXPECT_FALSE(std::filesystem::exists(r.Record()));
}

// With --backup the backup is the record: the run is put back from it, the backup stays, and
// the place beside the installation only leads to it while the run goes on.
TEST(AllOrNothing, WithABackupTheBackupIsTheRecord) {
  WholeOrNone r;
  const std::string backup = r.scratch.Path("Sicherung");
  const Tree before = TreeOf(r.inst);
  const CliRun cancelled =
      r.Run({"--backup", backup, "--all-or-nothing", "--cancel-at", "3"}, "j\n");
  EXPECT_EQ(cancelled.status, 2) << cancelled.output;
  EXPECT_EQ(TreeOf(r.inst), before);
  EXPECT_TRUE(std::filesystem::exists(backup + "/manifest.json"));
  EXPECT_FALSE(std::filesystem::exists(r.Record()));

  // Killed, the next start finds the backup through the place and puts the run back from it.
  std::filesystem::remove_all(backup);
  {
    CliProcess cli(r.Args({"--backup", backup, "--all-or-nothing", "--cancel-at", "12"}));
    ASSERT_TRUE(cli.WaitForOutput("abbrechen ?")) << cli.output();
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(), -1);
  }
  ASSERT_TRUE(std::filesystem::is_symlink(r.Record()));
  const CliRun next = r.Run({"--all-or-nothing", "--cancel-at", "1"}, "j\n");
  EXPECT_EQ(next.status, 2) << next.output;
  EXPECT_NE(next.output.find(" unterbrochene Update ist zurückgesetzt: "), std::string::npos)
      << next.output;
  EXPECT_EQ(TreeOf(r.inst), before);
  EXPECT_FALSE(std::filesystem::exists(r.Record()));
  EXPECT_FALSE(std::filesystem::is_symlink(r.Record()));
  EXPECT_TRUE(std::filesystem::exists(backup + "/journal.jsonl"));
}

// Where the record cannot be made, or something that is not ours lies in its place, the update
// does not start: exit 3, a message, nothing changed.
TEST(AllOrNothing, WithoutItsRecordTheUpdateDoesNotStart) {
  static const struct {
    const char* what;
    std::function<void(WholeOrNone&)> setup;
    const char* message;
  } cases[] = {
      // A folder that anyone may write could hold a journal that a put-back as root carries
      // out.
      {"a folder others can write in the record's place",
       [](WholeOrNone& r) {
         std::filesystem::create_directories(r.Record() + "/im-weg");
         ::chmod(r.Record().c_str(), 0777);
       },
       "ist kein Protokoll eines Updates dieses Programms"},
      // The installation's name fits in a name; the record's, which adds to it, does not.
      {"an installation whose name leaves no room for the record's",
       [](WholeOrNone& r) {
         const std::string longer = r.scratch.Path(std::string(240, 'x'));
         std::filesystem::rename(r.inst, longer);
         r.inst = longer;
       },
       "nicht angelegt werden kann: "},
  };
  for (const auto& c : cases) {
    WholeOrNone r;
    c.setup(r);
    const Tree before = TreeOf(r.inst);
    const std::string outside = Outside(r.scratch.path(), r.inst);
    const CliRun run = r.Run({"--all-or-nothing"});
    EXPECT_EQ(run.status, 3) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_EQ(TreeOf(r.inst), before) << c.what;
    EXPECT_EQ(Outside(r.scratch.path(), r.inst), outside) << c.what;
  }
}

}  // namespace
}  // namespace setup::cli
