// Whole runs of setup-cli --plan: the plan changes nothing, and what it lists is what the run
// that follows does to the installation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "testing/cli_process.h"
#include "testing/server_installation.h"
#include "testing/snapshot.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::ChildStdout;
using setup::testing::CliRun;
using setup::testing::CliSetup;
using setup::testing::EventsOf;
using setup::testing::Field;
using setup::testing::FilesAndTimes;
using setup::testing::MakeSample;
using setup::testing::RawField;
using setup::testing::ReadFile;
using setup::testing::RunCli;
using setup::testing::ServerIni;
using setup::testing::Snapshot;
using setup::testing::TableLine;
using setup::testing::TempDir;
using setup::testing::WholeRun;

// What a run captures: its standard output, the plan's list for a person.
const CliSetup kCapture{.stdout_mode = ChildStdout::Capture};

// What happened to an installation, as sets of absolute paths.
struct Effects {
  std::set<std::string> new_folders;
  std::set<std::string> new_files;
  std::set<std::string> changed_files;
  std::set<std::string> removed;

  bool operator==(const Effects&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Effects& e) {
  for (const auto& [name, set] :
       {std::pair("new folders", &e.new_folders), std::pair("new files", &e.new_files),
        std::pair("changed files", &e.changed_files), std::pair("removed", &e.removed)}) {
    out << name << ":";
    for (const std::string& path : *set) out << " " << path;
    out << "\n";
  }
  return out;
}

// What a run did: the difference of the trees before and after it.
Effects EffectsOfRun(const std::map<std::string, std::string>& before,
                     const std::map<std::string, std::string>& after) {
  Effects e;
  for (const auto& [path, what] : after) {
    const auto old = before.find(path);
    if (old == before.end()) {
      (what == "/" ? e.new_folders : e.new_files).insert(path);
    } else if (what != "/" && what != old->second) {
      e.changed_files.insert(path);
    }
  }
  for (const auto& [path, what] : before) {
    if (!after.count(path)) e.removed.insert(path);
  }
  return e;
}

// What the plan says the run will do, given the tree before it.
Effects EffectsOfPlan(const std::vector<std::string>& plan,
                      const std::map<std::string, std::string>& before) {
  Effects e;
  auto file_written = [&](const std::string& path) {
    if (e.new_files.count(path)) return;
    (before.count(path) && !e.removed.count(path) ? e.changed_files : e.new_files).insert(path);
  };
  for (const std::string& item : plan) {
    const std::string action = Field(item, "action");
    const std::string target = Field(item, "target");
    if (action == "mkdir") e.new_folders.insert(target);
    if (action == "create" || action == "copy") e.new_files.insert(target);
    if (action == "replace" || action == "write" || action == "append") file_written(target);
    if (action == "delete") e.removed.insert(target);
    if (action == "rename") {
      e.removed.insert(Field(item, "source"));
      e.new_files.insert(target);
    }
  }
  return e;
}

// Checks that the plan's events and the run's transcript and installation agree: the same
// folders and files made, written and removed; every installed file with its source's bytes;
// the same programs started with the same arguments in the same directories.
void ExpectTheRunDidWhatThePlanSaid(const std::vector<std::string>& plan,
                                    const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after,
                                    const std::vector<std::string>& run_transcript,
                                    const std::string& what) {
  EXPECT_EQ(EffectsOfPlan(plan, before), EffectsOfRun(before, after)) << what;
  std::map<std::string, std::string> installed;  // target -> source; the last entry wins
  std::vector<std::string> planned_starts;
  for (const std::string& item : plan) {
    const std::string action = Field(item, "action");
    if (action == "create" || action == "replace") {
      installed[Field(item, "target")] = Field(item, "source");
    }
    if (action == "start") {
      planned_starts.push_back(Field(item, "target") + " " + RawField(item, "args", "cwd") + " " +
                               Field(item, "cwd"));
    }
  }
  for (const auto& [target, source] : installed) {
    EXPECT_EQ(ReadFile(target), ReadFile(source)) << what << ": " << target;
  }
  // A program the plan leaves out (behind a link that is not followed) is not started: the run
  // says so in a start event with started false.
  std::set<std::string> skipped_programs;
  for (const std::string& item : plan) {
    if (Field(item, "action") == "skip" && Field(item, "source").empty()) {
      skipped_programs.insert(Field(item, "target"));
    }
  }
  std::vector<std::string> started;
  for (const std::string& start : EventsOf(run_transcript, "start")) {
    if (start.find("\"started\":false") != std::string::npos &&
        skipped_programs.count(Field(start, "program"))) {
      continue;
    }
    started.push_back(Field(start, "program") + " " + RawField(start, "args", "cwd") + " " +
                      Field(start, "cwd"));
  }
  EXPECT_EQ(planned_starts, started) << what;
}

// Plans the update, checks that the plan changed nothing, runs it and checks the run against
// the plan. Returns the plan's events.
std::vector<std::string> PlanThenRun(WholeRun& s, int run_status, const std::string& what,
                                     const std::vector<std::string>& media = {}) {
  std::vector<std::string> further_disks;
  for (const std::string& disk : media)
    further_disks.insert(further_disks.end(), {"--medium", disk});
  std::vector<std::string> plan_options = further_disks;
  plan_options.push_back("--plan");
  const std::string snapshot = Snapshot(s.inst);
  const auto before = FilesAndTimes(s.inst);
  const CliRun plan = s.Run(plan_options);
  EXPECT_EQ(plan.status, 0) << what << "\n" << plan.output;
  EXPECT_EQ(Snapshot(s.inst), snapshot) << what;
  const std::vector<std::string> events = EventsOf(plan.transcript, "plan");
  EXPECT_FALSE(events.empty()) << what;

  const CliRun run = s.Run(further_disks);
  EXPECT_EQ(run.status, run_status) << what << "\n" << run.output;
  ExpectTheRunDidWhatThePlanSaid(events, before, FilesAndTimes(s.inst), run.transcript, what);
  return events;
}

TEST(SetupCliPlan, TheSampleUpdateDoesWhatItsPlanSays) {
  TempDir dir;
  const std::string sample = dir.Path("sample");
  ASSERT_EQ(MakeSample(sample), 0);
  const std::string inst = sample + "/installation";
  const std::string medium = sample + "/medium";
  const std::string snapshot = Snapshot(inst);
  const auto before = FilesAndTimes(inst);

  const CliRun plan =
      RunCli({"--medium", medium, "--plan", inst}, "", dir.Path("plan.jsonl"), kCapture);
  const std::string& list = plan.standard_output;
  ASSERT_EQ(plan.status, 0) << plan.output;
  EXPECT_EQ(Snapshot(inst), snapshot);
  const std::vector<std::string> events = EventsOf(plan.transcript, "plan");
  // The entries of the sample table, line by line, with the rules that decided them.
  std::vector<std::string> table_items;
  for (const std::string& event : events) {
    if (event.find("\"line\":0,") == std::string::npos) {
      table_items.push_back(event.substr(event.find("\"line\"")));
    }
  }
  auto item = [&](int line, const char* action, const std::string& source,
                  const std::string& target, const std::string& reason) {
    return "\"line\":" + std::to_string(line) + ",\"action\":\"" + action + "\",\"source\":\"" +
           source + "\",\"target\":\"" + target + "\",\"reason\":\"" + reason + "\"}";
  };
  EXPECT_EQ(table_items,
            (std::vector<std::string>{
                item(2, "create", medium + "/LIESMICH.TXT", inst + "/LIESMICH.TXT", ""),
                item(3, "mkdir", "", inst + "/PROG", ""),
                item(3, "create", medium + "/PROG/KERN.DLL", inst + "/PROG/KERN.DLL", ""),
                item(4, "create", medium + "/MASKE.DAT", inst + "/FORMS/MASKE.DAT", ""),
                item(4, "delete", "", inst + "/MASKE.DAT",
                     "Doppel von FORMS/MASKE.DAT im Installationsverzeichnis"),
                item(5, "create", medium + "/DRUCK32.DLL", inst + "/DRUCK.DLL",
                     "Root32 passt zur Edition 32-Bit der ungeteilten Installation: ins "
                     "Installationsverzeichnis"),
                item(6, "skip", medium + "/DRUCK16.DLL", "",
                     "Root16 passt nicht zur Edition 32-Bit der ungeteilten Installation"),
                item(7, "create", medium + "/ORAZUGR.DLL", inst + "/32Bit/ZUGRIFF.DLL",
                     "Oracle: 32Bit\\\\ORAKX.DLL vorhanden, daher 32Bit"),
                item(8, "skip", medium + "/SQLZUGR.DLL", "", "SQL: 32Bit\\\\SQLKX.DLL fehlt"),
            }));
  ASSERT_GE(events.size(), 11u);
  EXPECT_EQ(events[9].substr(0, events[9].find(",\"new\"")),
            "{\"event\":\"plan\",\"line\":0,\"action\":\"write\",\"source\":\"\",\"target\":\"" +
                inst +
                "/Server.ini\",\"reason\":\"\",\"section\":\"Installation\",\"key\":"
                "\"Installations-Datum\",\"old\":null");
  EXPECT_EQ(events[10],
            "{\"event\":\"plan\",\"line\":0,\"action\":\"write\",\"source\":\"\",\"target\":\"" +
                inst +
                "/Server.ini\",\"reason\":\"\",\"section\":\"Installation\",\"key\":"
                "\"Clientlevel\",\"old\":\"04\",\"new\":\"05\"}");
  // The same list for a person, on standard output.
  EXPECT_EQ(list.substr(0, list.find('\n', list.find('\n') + 1) + 1),
            "Plan des Updates für " + inst + " (nichts wurde geändert):\n" + "     2  create   " +
                medium + "/LIESMICH.TXT -> " + inst + "/LIESMICH.TXT\n")
      << list;
  EXPECT_NE(list.find("\n     6  skip     " + medium +
                      "/DRUCK16.DLL  (Root16 passt nicht zur Edition 32-Bit der ungeteilten "
                      "Installation)\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("\n     -  write    " + inst +
                      "/Server.ini [Installation] Clientlevel: \"04\" -> \"05\"\n"),
            std::string::npos)
      << list;
  EXPECT_EQ(Snapshot(inst), snapshot);
  EXPECT_TRUE(EventsOf(plan.transcript, "message").empty());
  EXPECT_TRUE(EventsOf(plan.transcript, "progress").empty());

  const CliRun run = RunCli({"--medium", medium, inst}, "", dir.Path("run.jsonl"), kCapture);
  ASSERT_EQ(run.status, 0) << run.output;
  ExpectTheRunDidWhatThePlanSaid(events, before, FilesAndTimes(inst), run.transcript, "sample");
}

TEST(SetupCliPlan, AServerInstallationWithSplitLayoutDoesWhatItsPlanSays) {
  WholeRun s;
  s.PatchIni(
      "Release=5\r\nPatch=3\r\nText=Datenbank\r\nQM80UPD=Ja\r\nKVMODUL=Ja\r\nAPPL=rw\r\nCR=Ja\r\n");
  s.Inst("Server.ini", ServerIni("PALIX-VERSION=32-Bit\r\nClientlevel=11\r\n"));
  s.Inst("LOG/UnixHistorie", "Anpassung von 5.1 Unix am 01.10.2026\r\n");
  s.Inst("32bit/QXBASE.DLL", "split");
  s.Inst("32bit/orakx.dll", "oracle");
  s.Inst("32bit/INFKX.DLL", "informix");
  s.Inst("16Bit/DRUCK.DLL", "alt 16");
  s.Inst("MASKE.DAT", "twin");
  s.Inst("Reports/readme", "");
  s.Program("CLIENT/WORKSTATION/ZEXEC32.exe");
  s.Program("Reports/Reports.exe");
  for (const char* file : {"MASKE.DAT", "DRUCK16.DLL", "DRUCK32.DLL", "ORA.DLL", "SQL.DLL",
                           "INF.DLL", "INFSQL.DLL", "NEU/HILFE.TXT"}) {
    s.medium.Write(file, std::string(file) + " 5.3");
  }
  s.Table({"; Datenbank-Update", TableLine("MASKE.DAT", "FORMS"),
           TableLine("DRUCK16.DLL", "Root16", "DRUCK.DLL"),
           TableLine("DRUCK32.DLL", "Root32", "DRUCK.DLL"),
           TableLine("ORA.DLL", "ORACLE", "ZUGRIFF.DLL"), TableLine("SQL.DLL", "SQL", "SQL.DLL"),
           TableLine("INF.DLL", "Informix", "INF.DLL"),
           TableLine("INFSQL.DLL", "infsql", "INFSQL.DLL"), "NEU\\HILFE.TXT"});

  const std::vector<std::string> plan = PlanThenRun(s, 0, "split server installation");
  // The steps before the copy, and the database libraries that decided the targets.
  ASSERT_GE(plan.size(), 2u);
  EXPECT_EQ(Field(plan[0], "action") + " " + Field(plan[0], "target"),
            "rename " + s.inst + "/LOG/Historie");
  EXPECT_EQ(Field(plan[1], "action") + " " + Field(plan[1], "target"),
            "copy " + s.inst + "/CLIENT/WORKSTATION/Server.ini");
  std::vector<std::string> skipped;
  for (const std::string& item : plan) {
    if (Field(item, "action") == "skip") skipped.push_back(Field(item, "source"));
  }
  EXPECT_EQ(skipped, std::vector<std::string>{s.medium.Path("SQL.DLL")});
  EXPECT_FALSE(std::filesystem::exists(s.inst + "/32bit/INFSQL.DLL"));  // RAREZAZA, not 32Bit
  EXPECT_EQ(ReadFile(s.inst + "/RAREZAZA/INFSQL.DLL"), "INFSQL.DLL 5.3");
  EXPECT_EQ(ReadFile(s.inst + "/16Bit/DRUCK.DLL"), "DRUCK16.DLL 5.3");
  EXPECT_FALSE(std::filesystem::exists(s.inst + "/MASKE.DAT"));
}

TEST(SetupCliPlan, EndsWhereTheRunStops) {
  static const struct {
    const char* what;
    std::vector<std::string> table;
    int run_status;
    std::string stop;  // the reason of the last item
  } cases[] = {
      {"a missing source", {"A.TXT", "FEHLT.TXT", "B.TXT"}, 2, "Die Datei - FEHLT.TXT - fehlt"},
      {"an entry that leaves the installation",
       {"A.TXT", TableLine("B.TXT", "..\\..\\etc"), "B.TXT"},
       2,
       "Ungültiger Eintrag in Update.tab: " + TableLine("B.TXT", "..\\..\\etc")},
      {"a medium change past the last disk",
       {"A.TXT", "FLOPPYWECHSEL", "B.TXT"},
       2,
       "keine weitere Diskette"},
  };
  for (const auto& c : cases) {
    WholeRun s;
    s.Inst("Server.ini", "[Server]\r\nPfad=F:\\PALIX\r\n");
    s.Inst("Historie", "");
    s.Inst("ZEXEC32.EXE", "");
    s.medium.Write("A.TXT", "a");
    s.medium.Write("B.TXT", "b");
    s.Table(c.table);
    const std::vector<std::string> plan = PlanThenRun(s, c.run_status, c.what);
    ASSERT_FALSE(plan.empty()) << c.what;
    EXPECT_EQ(Field(plan.back(), "action"), "stop") << c.what;
    EXPECT_EQ(plan.back().find("\"line\":2,"), std::string("{\"event\":\"plan\",").size())
        << c.what;
    EXPECT_EQ(Field(plan.back(), "reason"), c.stop) << c.what;
    EXPECT_FALSE(std::filesystem::exists(s.inst + "/B.TXT")) << c.what;
  }
}

TEST(SetupCliPlan, GoesOnWithTheNextDiskOfASet) {
  WholeRun s;
  s.Inst("Server.ini", "[Server]\r\nPfad=F:\\PALIX\r\n");
  s.Inst("Historie", "");
  s.Inst("ZEXEC32.EXE", "");
  s.medium.Write("ERSTE.TXT", "1");
  s.Table({"ERSTE.TXT", "FLOPPYWECHSEL"});
  TempDir second;
  second.Write("ZWEITE.TXT", "2");
  second.Write("Update.tab", "; zweite Diskette\r\n" + TableLine("ZWEITE.TXT", "SUB") + "\r\n");

  const std::vector<std::string> plan =
      PlanThenRun(s, 0, "two disks", std::vector<std::string>{second.path()});
  std::vector<std::string> table_items;
  for (const std::string& item : plan) {
    if (item.find("\"line\":0,") == std::string::npos) {
      table_items.push_back(
          item.substr(item.find("\"line\""), item.find(",\"reason\"") - item.find("\"line\"")));
    }
  }
  EXPECT_EQ(
      table_items,
      (std::vector<std::string>{
          "\"line\":1,\"action\":\"create\",\"source\":\"" + s.medium.Path("ERSTE.TXT") +
              "\",\"target\":\"" + s.inst + "/ERSTE.TXT\"",
          "\"line\":2,\"action\":\"medium\",\"source\":\"" + second.path() + "\",\"target\":\"\"",
          "\"line\":2,\"action\":\"mkdir\",\"source\":\"\",\"target\":\"" + s.inst + "/SUB\"",
          "\"line\":2,\"action\":\"create\",\"source\":\"" + second.Path("ZWEITE.TXT") +
              "\",\"target\":\"" + s.inst + "/SUB/ZWEITE.TXT\"",
      }));
}

// A refused target exits 1 with the run's message, as the run does. Where the run changes
// nothing before it refuses, the plan lists nothing; where it does (the server update renames
// the Unix history and gives the workstation its copy of Server.ini before the database-only
// refusal), the plan lists those steps and then the refusal.
TEST(SetupCliPlan, ARefusedTargetListsWhatTheRunDoesBeforeItRefuses) {
  static const struct {
    const char* what;
    std::string patch_ini;
    std::vector<std::pair<std::string, std::string>> files;  // of the installation
    std::string message;
    std::vector<std::string> planned;  // action, source and target of each plan event
  } cases[] = {
      {"no installation",
       "",
       {},
       "An der angegebenen Position wurde keine Quenda-Installation "
       "gefunden",
       {}},
      {"database only",
       "DB=Ja\r\nQM80UPD=Ja\r\n",
       {{"Server.ini", "[Server]\r\nPfad=x\r\n"},
        {"LOG/UnixHistorie", ""},
        {"CLIENT/WORKSTATION/ZEXEC32.exe", ""},
        {"tyra/interfac", ""}},
       "Dieser Update ist nur für Datenbanken erforderlich.",
       {"rename T/LOG/UnixHistorie -> T/LOG/Historie",
        "copy T/Server.ini -> T/CLIENT/WORKSTATION/Server.ini", "stop  -> "}},
      {"communications server",
       "KS=Ja\r\n",
       {{"zozazu.exe", ""}},
       "An der angegebenen Position wurde kein Kommunikations-Server gefunden.",
       {}},
  };
  for (const auto& c : cases) {
    WholeRun s;
    s.PatchIni(c.patch_ini);
    s.Table({"A.TXT"});
    s.medium.Write("A.TXT", "a");
    for (const auto& [path, bytes] : c.files) s.Inst(path, bytes);
    const std::string before = Snapshot(s.inst);

    const CliRun plan = s.Run({"--plan"});
    EXPECT_EQ(plan.status, 1) << c.what;
    EXPECT_EQ(Snapshot(s.inst), before) << c.what;
    std::vector<std::string> planned;
    for (const std::string& event : EventsOf(plan.transcript, "plan")) {
      auto shown = [&s](std::string path) {
        if (path.rfind(s.inst, 0) == 0) path.replace(0, s.inst.size(), "T");
        return path;
      };
      planned.push_back(Field(event, "action") + " " + shown(Field(event, "source")) + " -> " +
                        shown(Field(event, "target")));
    }
    EXPECT_EQ(planned, c.planned) << c.what;
    if (c.planned.empty()) {
      EXPECT_EQ(plan.standard_output, "") << c.what;
    } else {
      EXPECT_NE(plan.standard_output.find("Plan des Updates"), std::string::npos) << c.what;
      const std::vector<std::string> events = EventsOf(plan.transcript, "plan");
      EXPECT_EQ(Field(events.back(), "reason"), c.message) << c.what;
    }
    const CliRun run = s.Run();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(EventsOf(plan.transcript, "message"), EventsOf(run.transcript, "message")) << c.what;
    ASSERT_EQ(EventsOf(plan.transcript, "message").size(), 1u) << c.what;
    EXPECT_EQ(Field(EventsOf(plan.transcript, "message")[0], "text"), c.message) << c.what;
    EXPECT_NE(plan.output.find(c.message), std::string::npos) << c.what << "\n" << plan.output;
    if (!c.planned.empty()) {
      // The run took the steps the plan listed.
      EXPECT_TRUE(std::filesystem::exists(s.inst + "/LOG/Historie")) << c.what;
      EXPECT_TRUE(std::filesystem::exists(s.inst + "/CLIENT/WORKSTATION/Server.ini")) << c.what;
    }
  }
}

// A link planted in the installation by someone other than root or the installation's owner
// leads no change out of it: the entry fails as one whose target cannot be written, the plan
// says so first, and nothing outside the installation changes. Root's links are followed, as
// an administrator's linked LOG must be.
TEST(Links, AChangeFollowsOnlyTheLinksOfRootOrTheInstallationsOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a link to another user (lchown)";
  }
  const std::string copy_refused =
      "(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(EACCES);
  static const struct {
    const char* place;
    const char* link;       // in the installation
    const char* points;     // below the folder outside
    std::string line;       // of the copy table
    int status;             // of the run when the link may not be followed
    std::string run_says;   // in a message of that run
    std::string plan_says;  // in the plan's events
  } cases[] = {
      {"file", "DATA/F0001.DAT", "file", "DATA\\F0001.DAT", 2, copy_refused, "Permission denied"},
      {"folder", "DATA", "data", "DATA\\F0001.DAT", 2, copy_refused, "Permission denied"},
      {"table folder", "FORMS", "forms", TableLine("F0001.DAT", "FORMS"), 2, copy_refused,
       "Permission denied"},
      {"Server.ini", "Server.ini", "Server.ini", "F0001.DAT", 3, "Permission denied",
       "Permission denied"},
      {"history", "LOG/Historie", "Historie", "F0001.DAT", 3, "Permission denied",
       "Permission denied"},
      {"UnixHistorie", "LOG/UnixHistorie", "UnixHistorie", "F0001.DAT", 3, "Permission denied",
       "Permission denied"},
      // The twin left behind the link would be found before the copy: the run stops there.
      {"twin", "DATA", "data", TableLine("DATA\\F0001.DAT", "KOPIE"), 3, "Permission denied",
       "Permission denied"},
  };
  for (const auto& c : cases) {
    for (const uid_t owner : {uid_t{0}, uid_t{65534}}) {
      const std::string what = std::string(c.place) + ", link of uid " + std::to_string(owner);
      WholeRun s;
      s.PatchIni("");
      s.medium.Write("F0001.DAT", "neu");
      s.medium.Write("DATA/F0001.DAT", "neu");
      s.Table({c.line});
      const std::string server_ini = ServerIni();
      // What the links point at, outside the installation.
      s.scratch.Write("outside/file", "alt");
      s.scratch.Write("outside/data/F0001.DAT", "alt");
      s.scratch.MakeDir("outside/forms");
      s.scratch.Write("outside/Server.ini", server_ini);
      s.scratch.Write("outside/Historie", "fremd\r\n");
      s.scratch.Write("outside/UnixHistorie", "fremd\r\n");
      if (std::string(c.link) != "Server.ini") s.Inst("Server.ini", server_ini);
      if (std::string(c.link) == "LOG/UnixHistorie") {
        s.Inst("Historie", "");
        s.scratch.MakeDir("Palix Server/LOG");
      } else if (std::string(c.link) != "LOG/Historie") {
        s.Inst("LOG/Historie", "");
      }
      const std::string link = s.inst + "/" + c.link;
      std::filesystem::create_directories(std::filesystem::path(link).parent_path());
      ASSERT_EQ(::symlink(s.scratch.Path(std::string("outside/") + c.points).c_str(), link.c_str()),
                0)
          << what;
      ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << what;
      const std::string outside = Snapshot(s.scratch.Path("outside"));

      const CliRun plan = s.Run({"--plan"});
      EXPECT_EQ(plan.status, 0) << what << "\n" << plan.output;
      EXPECT_EQ(Snapshot(s.scratch.Path("outside")), outside) << what;
      const CliRun run = s.Run();
      if (owner == 0) {
        EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
        EXPECT_NE(Snapshot(s.scratch.Path("outside")), outside) << what << ": not followed";
        continue;
      }
      EXPECT_EQ(run.status, c.status) << what << "\n" << run.output;
      EXPECT_EQ(Snapshot(s.scratch.Path("outside")), outside) << what;
      EXPECT_EQ(s.scratch.List(), "Palix Server outside transcript.jsonl") << what;
      struct stat st;
      EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
          << what << ": the link was moved or replaced";
      // Run again with --backup: the same decision, and still nothing outside changes.
      const CliRun backed_up = s.Run({"--backup", s.scratch.Path("Sicherung")});
      EXPECT_EQ(backed_up.status, c.status) << what << " with --backup\n" << backed_up.output;
      EXPECT_EQ(Snapshot(s.scratch.Path("outside")), outside) << what << " with --backup";
      EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
          << what << ": the link was moved or replaced with --backup";
      const std::vector<std::string> messages = EventsOf(run.transcript, "message");
      if (!c.run_says.empty()) {
        EXPECT_TRUE(std::any_of(
            messages.begin(), messages.end(),
            [&](const std::string& m) { return m.find(c.run_says) != std::string::npos; }))
            << what << "\n"
            << run.output;
      }
      const std::vector<std::string> planned = EventsOf(plan.transcript, "plan");
      for (const std::string& item : planned) {
        const std::string action = Field(item, "action");
        EXPECT_TRUE(action != "delete" && action != "rename") << what << ": " << item;
      }
      if (!c.plan_says.empty()) {
        EXPECT_TRUE(std::any_of(
            planned.begin(), planned.end(),
            [&](const std::string& item) { return item.find(c.plan_says) != std::string::npos; }))
            << what << "\n"
            << plan.output;
      }
    }
  }
}

// Where a link that may not be followed sits decides what the run does, and the plan says the
// same: each row plants one link, owned by root (followed) or by nobody (refused), and the plan,
// the run's transcript and the installation afterwards must agree; a refused link leaves the
// folder outside as it was, its bytes are not read into the installation, and no program behind
// it is started.
TEST(Links, ThePlanAndTheRunAgreeWhereverALinkSits) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a link to another user (lchown)";
  }
  const std::string denied = std::string(": ") + std::strerror(EACCES);
  static const struct {
    const char* place;
    const char* link;              // in the installation
    const char* points;            // below the folder outside
    const char* keys;              // of Patch.Ini beyond the release
    bool workstation;              // ZEXEC32.exe in CLIENT/WORKSTATION instead of the top
    int refused_status;            // of the run when the link is nobody's
    const char* stops_at;          // the path of the refusal that stops a refused run ("" for none)
    const char* folder = nullptr;  // where the table puts F0001.DAT (nullptr: the top)
  } cases[] = {
      {"CLIENT/WORKSTATION", "CLIENT/WORKSTATION", "ws", "QM80UPD=Ja\r\n", true, 3,
       "CLIENT/WORKSTATION/Server.ini"},
      {"CLIENT", "CLIENT", "client", "QM80UPD=Ja\r\n", true, 3, "CLIENT/WORKSTATION/Server.ini"},
      {"Server.ini", "Server.ini", "Server.ini", "QM80UPD=Ja\r\n", true, 3, "Server.ini"},
      {"the workstation's Server.ini", "CLIENT/WORKSTATION/Server.ini", "ws.ini", "QM80UPD=Ja\r\n",
       true, 3, "CLIENT/WORKSTATION/Server.ini"},
      {"LOG/UnixHistorie", "LOG/UnixHistorie", "UnixHistorie", "", false, 3, "LOG/UnixHistorie"},
      // The menu file install starts "ZEXEC32", which finds ZEXEC32.exe as Windows would.
      {"ZEXEC32.exe", "ZEXEC32.exe", "ZEXEC32.exe", "QM80UPD=Ja\r\nKVMODUL=Ja\r\nAPPL=FB\r\n",
       false, 0, ""},
      {"Reports", "Reports", "reports", "CR=Ja\r\n", false, 3, "Reports"},
      // The file goes into SUB; the link at the top is its twin, which the run deletes.
      {"the twin of a file installed into a folder", "F0001.DAT", "twin", "", false, 3, "F0001.DAT",
       "SUB"},
  };
  for (const auto& c : cases) {
    for (const uid_t owner : {uid_t{0}, uid_t{65534}}) {
      const std::string what = std::string(c.place) + ", link of uid " + std::to_string(owner);
      SCOPED_TRACE(what);
      WholeRun s;
      s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\n" + std::string(c.keys));
      s.medium.Write("F0001.DAT", "neu");
      s.Table({c.folder ? TableLine("F0001.DAT", c.folder) : "F0001.DAT"});
      s.ServerInstallation("");
      if (c.workstation) {
        std::filesystem::remove(s.inst + "/ZEXEC32.exe");
        s.Program("CLIENT/WORKSTATION/ZEXEC32.exe");
      }
      const std::string link = s.inst + "/" + c.link;
      const std::string outside = s.scratch.Path("outside");
      const std::string destination = outside + "/" + c.points;
      std::filesystem::create_directories(outside);
      // What the link leads to: what stood at its place, with other bytes where it is a file.
      if (std::filesystem::exists(link)) {
        std::filesystem::rename(link, destination);
      } else {
        s.scratch.Write(std::string("outside/") + c.points, "von draußen\r\n");
      }
      if (std::string(c.link) == "Server.ini") {
        s.scratch.Write("outside/Server.ini", ServerIni("Herkunft=draussen\r\n"));
      }
      if (std::string(c.link) == "LOG/UnixHistorie") {
        std::filesystem::rename(s.inst + "/LOG/Historie", s.inst + "/Historie");
      }
      std::filesystem::create_directories(std::filesystem::path(link).parent_path());
      ASSERT_EQ(::symlink(destination.c_str(), link.c_str()), 0);
      ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
      const std::string outside_before = Snapshot(outside);
      const std::string inst_before = Snapshot(s.inst);
      const auto before = FilesAndTimes(s.inst);

      const CliRun plan = s.Run({"--plan"});
      EXPECT_EQ(plan.status, 0) << plan.output;
      EXPECT_EQ(Snapshot(s.inst), inst_before);
      EXPECT_EQ(Snapshot(outside), outside_before);
      const std::vector<std::string> planned = EventsOf(plan.transcript, "plan");
      ASSERT_FALSE(planned.empty()) << plan.output;

      const CliRun run = s.Run();
      const int status = owner == 0 ? 0 : c.refused_status;
      EXPECT_EQ(run.status, status) << run.output;
      // The run stops where the plan does, for the reason it gives.
      const std::vector<std::string> messages = EventsOf(run.transcript, "message");
      const bool plan_stops = Field(planned.back(), "action") == "stop";
      EXPECT_EQ(plan_stops, status != 0) << planned.back();
      if (status != 0 && !messages.empty()) {
        const std::string error = Field(messages.back(), "text");
        EXPECT_EQ(error, s.inst + "/" + c.stops_at + denied);
        EXPECT_NE(Field(planned.back(), "reason").find(error), std::string::npos) << planned.back();
      }
      if (owner == 0) continue;
      // Nothing outside changed, so everything the run did is inside, where the plan said.
      EXPECT_EQ(Snapshot(outside), outside_before);
      ExpectTheRunDidWhatThePlanSaid(planned, before, FilesAndTimes(s.inst), run.transcript, what);
      struct stat st;
      EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
          << "the link was moved or replaced";
      // No program behind the link, or in a folder behind it, is started.
      for (const std::string& start : EventsOf(run.transcript, "start")) {
        if (Field(start, "program").starts_with(link) || Field(start, "cwd").starts_with(link)) {
          EXPECT_NE(start.find("\"started\":false"), std::string::npos) << start;
        }
      }
    }
  }
}

}  // namespace
}  // namespace setup::cli
