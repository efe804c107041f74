// Whole runs of setup-cli on media and installations made for each test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "testing/cli_process.h"
#include "testing/non_regular_files.h"
#include "testing/small_filesystem.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::ChildStdout;
using setup::testing::CliProcess;
using setup::testing::CliRun;
using setup::testing::CliSetup;
using setup::testing::EventsOf;
using setup::testing::MakeSample;
using setup::testing::MessageEvent;
using setup::testing::NamesBelow;
using setup::testing::ReadLines;
using setup::testing::RunCli;
using setup::testing::SmallFilesystem;
using setup::testing::TableLine;
using setup::testing::TempDir;
using setup::testing::WholeRun;

TEST(SetupCli, EachRefusalOfEachModeCopiesNothing) {
  const std::string no_installation =
      "An der angegebenen Position wurde keine Quenda-Installation gefunden";
  static const struct {
    const char* what;
    std::string patch_ini;
    std::string server_ini;  // "" for none
    bool history;
    std::string marker;  // a further file of the installation
    const char* kind;
    std::string message;
  } cases[] = {
      {"no Server.ini", "", "", true, "", "error", no_installation},
      {"Pfad missing", "", "[Server]\r\n", true, "", "error", no_installation},
      {"Pfad is ERROR", "", "[Server]\r\nPfad=ERROR\r\n", true, "", "error", no_installation},
      {"CD level", "Titel=update\r\nDatum=5.10.03\r\n",
       "[Server]\r\nPfad=x\r\n[Installation]\r\nCD-VERSION=5.10.02\r\n", true, "", "error",
       "der Update paßt nicht zur installierten Version\rauf dem Rechner ist 5.10.02\r"
       "- die Diskette ist für5.10.X"},
      {"no history", "", "[Server]\r\nPfad=x\r\n", false, "", "error",
       "An der angegebenen Position wurde keine Historien-Datei gefunden.\r"
       "Geben Sie bitte das Server-Verzeichnis an"},
      {"database only", "DB=Ja\r\n", "[Server]\r\nPfad=x\r\n", true, "tyra/interfac", "information",
       "Dieser Update ist nur für Datenbanken erforderlich."},
      {"Unix workstation", "Unix=Ja\r\nOEM=Vertrieb\r\n", "", false, "", "error",
       "An der angegebenen Position wurde keine Vertrieb-Installation gefunden"},
      {"communications server", "KS=Ja\r\n", "", false, "zozazu.exe", "error",
       "An der angegebenen Position wurde kein Kommunikations-Server gefunden."},
  };
  for (const auto& c : cases) {
    WholeRun s;
    s.PatchIni(c.patch_ini);
    s.Table({"A.TXT"});
    s.medium.Write("A.TXT", "a");
    if (!c.server_ini.empty()) s.Inst("Server.ini", c.server_ini);
    if (c.history) s.Inst("Historie", "");
    if (!c.marker.empty()) s.Inst(c.marker, "");
    const std::string before = NamesBelow(s.inst);

    const CliRun run = s.Run({});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(EventsOf(run.transcript, "message"),
              std::vector<std::string>{MessageEvent(c.kind, c.message)})
        << c.what;
    EXPECT_TRUE(EventsOf(run.transcript, "progress").empty()) << c.what;
    EXPECT_EQ(NamesBelow(s.inst), before) << c.what;
    std::string shown = c.message;
    std::replace(shown.begin(), shown.end(), '\r', '\n');
    EXPECT_NE(run.output.find(shown), std::string::npos) << c.what << "\n" << run.output;
  }
}

TEST(SetupCli, AFullServerUpdate) {
  WholeRun s;
  s.PatchIni(
      "Release=5\r\nPatch=2\r\nText=Wartung\r\nTitel=Update\r\nDatum=5.10\r\nQM80UPD=Ja\r\n"
      "KVMODUL=Ja\r\nAPPL=an\r\nCR=Ja\r\n");
  s.ServerInstallation("CD-VERSION=5.10.01\r\nClientlevel=09\r\n");
  s.medium.Write("HILFE.TXT", std::string(5000, 'h'));
  s.medium.Write("MASKE.DAT", "maske");
  s.Table({"; Beispiel", "HILFE.TXT", TableLine("MASKE.DAT", "FORMS")});

  const CliRun run = s.Run({});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(s.ReadInst("HILFE.TXT"), std::string(5000, 'h'));
  EXPECT_EQ(s.ReadInst("FORMS/MASKE.DAT"), "maske");
  const std::string server_ini = s.ReadInst("Server.ini");
  EXPECT_NE(server_ini.find("Clientlevel=10\r\n"), std::string::npos) << server_ini;
  EXPECT_NE(server_ini.find("Installations-Datum="), std::string::npos) << server_ini;
  EXPECT_EQ(s.ReadInst("LOG/Historie").find("\x1A"), std::string::npos);
  EXPECT_EQ(s.ReadInst("LOG/Historie").find("Anpassung von 5.2 Wartung am "),
            std::string("Anpassung von 5.1 Erst am 01.10.2026\r\n").size());

  // The starts in their order, each argument whole although the path holds a blank.
  const std::string& t = s.inst;
  const std::string kv = "\"-e\",\"" + t + "/LOG/kvmodul.err\",\"-x\",\"-b\",\"-c\",\"acuwconf\"";
  auto start = [&t](const std::string& program, const std::string& args, const std::string& cwd) {
    return "{\"event\":\"start\",\"program\":\"" + t + program + "\",\"args\":[" + args +
           "],\"cwd\":\"" + t + cwd + "\",\"started\":true}";
  };
  EXPECT_EQ(EventsOf(run.transcript, "start"),
            (std::vector<std::string>{
                start("/ZEXEC32.exe",
                      "\"-e\",\"" + t +
                          "/LOG/qm80upd.err\",\"-x\",\"-b\",\"-c\",\"acuwconf\",\"QM80UPD\"",
                      ""),
                start("/ZEXEC32", kv + ",\"kvmodul\",\"FB\"", ""),
                start("/ZEXEC32", kv + ",\"kvmodul\",\"AB\"", ""),
                start("/ZEXEC32", kv + ",\"kvmodul\",\"KR\"", ""),
                start("/ZEXEC32", kv + ",\"kvmodul\",\"PW\"", ""),
                start("/Reports/Reports.exe", "", "/Reports"),
            }));
  // What the programs themselves saw.
  const std::string kv_line =
      "ZEXEC32.exe|" + t + "|-e|" + t + "/LOG/kvmodul.err|-x|-b|-c|acuwconf|kvmodul|";
  EXPECT_EQ(s.Started(6),
            (std::vector<std::string>{
                "Reports.exe|" + t + "/Reports", kv_line + "AB", kv_line + "FB", kv_line + "KR",
                kv_line + "PW",
                "ZEXEC32.exe|" + t + "|-e|" + t + "/LOG/qm80upd.err|-x|-b|-c|acuwconf|QM80UPD"}));
  EXPECT_EQ(EventsOf(run.transcript, "end"), std::vector<std::string>{"{\"event\":\"end\"}"});
  EXPECT_EQ(run.transcript.back(), "{\"event\":\"end\"}");
  EXPECT_NE(run.output.find("Kopiere Datei " + s.medium.Path("HILFE.TXT") + " 100 %"),
            std::string::npos)
      << run.output;
}

TEST(SetupCli, ClientLevelCountsUp) {
  static const struct {
    const char* stored;  // nullptr: no Clientlevel
    const char* written;
  } cases[] = {{"09", "10"}, {nullptr, "01"}, {"abc", "01"}};
  for (const auto& c : cases) {
    WholeRun s;
    s.ServerInstallation(c.stored ? std::string("Clientlevel=") + c.stored + "\r\n" : "");
    s.Table({});
    ASSERT_EQ(s.Run({}).status, 0);
    EXPECT_NE(s.ReadInst("Server.ini").find(std::string("Clientlevel=") + c.written + "\r\n"),
              std::string::npos)
        << (c.stored ? c.stored : "(none)");
  }
}

TEST(SetupCli, AStartedProgramGetsTheWordsOfApplAndNoneOfOurFiles) {
  WholeRun s;
  s.PatchIni("KVMODUL=Ja\r\nAPPL=rw  x\r\n");
  s.ServerInstallation("");
  // The runtime also writes to its standard output and lists the files it has open.
  s.Inst("ZEXEC32.exe", s.ReadInst("ZEXEC32.exe") +
                            "echo from the program\n"
                            "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > '" +
                            s.inst + "/files.log'\n");
  s.Table({});
  // Without a standard output the transcript gets descriptor 1, which the program must not
  // inherit as its standard output.
  CliProcess cli = s.Start({}, ChildStdout::Closed);
  EXPECT_EQ(cli.Wait(), 0) << cli.output();
  EXPECT_EQ(s.Started(1),
            std::vector<std::string>{"ZEXEC32.exe|" + s.inst + "|-e|" + s.inst +
                                     "/LOG/kvmodul.err|-x|-b|-c|acuwconf|kvmodul|RW|X"});
  for (const std::string& line : ReadLines(s.transcript)) {
    EXPECT_EQ(line.rfind("{\"event\":", 0), 0u) << line;
  }
  const std::string files = s.ReadInst("files.log");
  EXPECT_EQ(files.find(s.transcript), std::string::npos) << files;
}

TEST(SetupCli, ACancelledRunWritesNothingAndExits2) {
  for (const char* option : {"--cancel-at", "--close-at"}) {
    WholeRun s;
    s.PatchIni("QM80UPD=Ja\r\n");
    s.ServerInstallation("Clientlevel=04\r\n");
    s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
    s.Table({"GROSS.DAT"});
    const std::string server_ini = s.ReadInst("Server.ini");
    const std::string history = s.ReadInst("LOG/Historie");

    const CliRun run = s.Run({option, "3"}, "j\n");
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_EQ(s.ReadInst("Server.ini"), server_ini);
    EXPECT_EQ(s.ReadInst("LOG/Historie"), history);
    EXPECT_TRUE(EventsOf(run.transcript, "start").empty());
    EXPECT_EQ(EventsOf(run.transcript, "message"),
              std::vector<std::string>{
                  MessageEvent("confirmation", "Möchten Sie die Installation abbrechen ?", "Yes")});
    EXPECT_EQ(run.transcript.back(), "{\"event\":\"end\"}") << option;
    EXPECT_FALSE(std::filesystem::exists(s.inst + "/GROSS.DAT"));
  }
}

TEST(SetupCli, AnsweringNoLetsTheCopyGoOn) {
  WholeRun s;
  s.ServerInstallation("");
  s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
  s.Table({"GROSS.DAT"});
  const CliRun run = s.Run({"--close-at", "2"}, "n\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(s.ReadInst("GROSS.DAT"), std::string(20000, 'g'));
  // The progress window stays until the copy has ended.
  std::vector<std::string> shown;
  for (const std::string& line : run.transcript) {
    if (line.rfind("{\"event\":\"progress\"", 0) == 0 ||
        line == "{\"event\":\"gauge\",\"value\":100}" ||
        line.rfind("{\"event\":\"message\"", 0) == 0) {
      shown.push_back(line);
    }
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "{\"event\":\"progress\",\"visible\":true}",
                MessageEvent("confirmation", "Möchten Sie die Installation abbrechen ?", "No"),
                "{\"event\":\"gauge\",\"value\":100}",
                "{\"event\":\"progress\",\"visible\":false}",
                MessageEvent("information", "Quenda-Update Installation beendet!"),
            }));
}

TEST(SetupCli, AtTheEndOfInputAQuestionIsAnsweredYes) {
  // A copy that fails every time: the target is a folder. Without input the retry question
  // is answered Yes, so the run ends as cancelled instead of retrying for ever.
  WholeRun s;
  s.ServerInstallation("");
  s.medium.Write("A.TXT", "a");
  s.Inst("A.TXT/keep", "");
  s.Table({"A.TXT"});
  CliProcess cli = s.Start();
  EXPECT_EQ(cli.Wait(10), 2) << cli.output().substr(0, 2000);
  EXPECT_EQ(
      EventsOf(ReadLines(s.transcript), "message"),
      (std::vector<std::string>{
          MessageEvent("error", "(cpyfile)Fehler beim Öffnen der Zieldatei21"),
          MessageEvent("confirmation",
                       "Fehler beim kopieren.Möchten sie die Installation abbrechen ?", "Yes"),
          MessageEvent("error", "Fehler beim kopieren von A.TXT")}));
}

TEST(SetupCli, TwoMedia) {
  WholeRun s;
  s.ServerInstallation("");
  s.medium.Write("ERSTE.TXT", "1");
  s.Table({"ERSTE.TXT", "FLOPPYWECHSEL"});

  CliProcess cli = s.Start();
  ASSERT_TRUE(cli.WaitForOutput("Legen Sie die nächste Diskette ein")) << cli.output();
  // The second disk: another table and its files at the same place.
  s.Table({"ZWEITE.TXT", TableLine("DRITTE.TXT", "SUB")});
  s.medium.Write("ZWEITE.TXT", "2");
  s.medium.Write("DRITTE.TXT", "3");
  cli.Input("\n");
  EXPECT_EQ(cli.Wait(), 0) << cli.output();
  EXPECT_EQ(s.ReadInst("ERSTE.TXT"), "1");
  EXPECT_EQ(s.ReadInst("ZWEITE.TXT"), "2");
  EXPECT_EQ(s.ReadInst("SUB/DRITTE.TXT"), "3");
  const auto transcript = ReadLines(s.transcript);
  EXPECT_EQ(EventsOf(transcript, "status")[1],
            "{\"event\":\"status\",\"text\":\"3 Dateien wurden kopiert!\"}");
}

TEST(SetupCli, AThreeColumnEntryWithABlankDirectoryInstallsAtTheRoot) {
  WholeRun s;
  s.ServerInstallation("");
  s.medium.Write("A.TXT", "a");
  // As printf '%-39s%-60s%s\r\n' A.TXT '' NEU.TXT writes it.
  s.Table({std::string("A.TXT") + std::string(34 + 60, ' ') + "NEU.TXT"});
  const CliRun run = s.Run({});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(s.ReadInst("NEU.TXT"), "a");
  EXPECT_EQ(
      EventsOf(run.transcript, "message"),
      std::vector<std::string>{MessageEvent("information", "Quenda-Update Installation beendet!")});
}

// A disk of a set: its table and files, and a Patch.Ini that must not be read.
struct Disk {
  TempDir dir;
  Disk(const std::vector<std::string>& lines, const std::string& file, bool more) {
    std::string table;
    for (const std::string& line : lines) table += line + "\r\n";
    if (more) table += "FLOPPYWECHSEL\r\n";
    dir.Write("Update.tab", table);
    dir.Write(file, file + " from " + dir.path());
    dir.Write("Patch.Ini", "[Info]\r\nTitel=Falsch\r\nText=Falsch\r\n");
  }
};

TEST(SetupCli, ADiskSetRunsUnattended) {
  WholeRun s;
  s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nTitel=Update\r\n");
  s.ServerInstallation("");
  s.medium.Write("ERSTE.TXT", "1");
  s.Table({"ERSTE.TXT", "FLOPPYWECHSEL"});
  const Disk second({TableLine("ZWEITE.TXT", "SUB")}, "ZWEITE.TXT", true);
  const Disk third({"DRITTE.TXT"}, "DRITTE.TXT", false);

  // No input at all: nothing waits for a line while a disk of the set is left.
  const CliRun run = RunCli({"--medium", s.medium.path(), "--medium", second.dir.path() + "/",
                             "--medium", third.dir.path(), s.inst},
                            "", s.transcript);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(s.ReadInst("ERSTE.TXT"), "1");
  EXPECT_EQ(s.ReadInst("SUB/ZWEITE.TXT"), "ZWEITE.TXT from " + second.dir.path());
  EXPECT_EQ(s.ReadInst("DRITTE.TXT"), "DRITTE.TXT from " + third.dir.path());
  const std::string box = MessageEvent("information", "Legen Sie die nächste Diskette ein");
  EXPECT_EQ(EventsOf(run.transcript, "message"),
            (std::vector<std::string>{
                box, box, MessageEvent("information", "Quenda-Update Installation beendet!")}));
  // Each disk's files are read from its own directory.
  EXPECT_EQ(
      EventsOf(run.transcript, "file"),
      (std::vector<std::string>{
          "{\"event\":\"file\",\"text\":\"Kopiere Datei " + s.medium.Path("ERSTE.TXT") + "\"}",
          "{\"event\":\"file\",\"text\":\"Kopiere Datei " + second.dir.Path("ZWEITE.TXT") + "\"}",
          "{\"event\":\"file\",\"text\":\"Kopiere Datei " + third.dir.Path("DRITTE.TXT") + "\"}"}));
  const auto statuses = EventsOf(run.transcript, "status");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "{\"event\":\"status\",\"text\":\"3 Dateien wurden kopiert!\"}"),
            statuses.end());
  // The release description is the first disk's.
  EXPECT_EQ(EventsOf(run.transcript, "caption"),
            std::vector<std::string>{"{\"event\":\"caption\",\"text\":\"Quenda UPDATE\"}"});
  EXPECT_NE(s.ReadInst("LOG/Historie").find("Anpassung von 5.2 Wartung am "), std::string::npos);
}

TEST(SetupCli, AMediumChangeWithoutAFurtherDiskEndsCancelled) {
  static const struct {
    const char* what;
    int disks;  // given with --medium; the table of the last one asks for one more
  } cases[] = {{"one disk of two", 1}, {"two disks of three", 2}};
  for (const auto& c : cases) {
    WholeRun s;
    s.ServerInstallation("Clientlevel=04\r\n");
    s.medium.Write("ERSTE.TXT", "1");
    s.Table({"ERSTE.TXT", "FLOPPYWECHSEL"});
    const std::string server_ini = s.ReadInst("Server.ini");
    const Disk second({"ZWEITE.TXT"}, "ZWEITE.TXT", true);
    std::vector<std::string> args{"--transcript", s.transcript, "--medium", s.medium.path()};
    if (c.disks == 2) args.insert(args.end(), {"--medium", second.dir.path()});
    args.push_back(s.inst);

    // Standard input is at its end when the box waits for the disk to be changed.
    CliProcess cli(args);
    EXPECT_EQ(cli.Wait(30), 2) << c.what << "\n" << cli.output().substr(0, 2000);
    EXPECT_NE(cli.output().find("Information: Legen Sie die nächste Diskette ein\n"
                                "setup-cli: keine weitere Diskette (Ende der Eingabe), die "
                                "Installation wird abgebrochen\n"),
              std::string::npos)
        << c.what << "\n"
        << cli.output().substr(0, 2000);
    // What was installed stays; no completion runs.
    EXPECT_EQ(s.ReadInst("ERSTE.TXT"), "1") << c.what;
    EXPECT_EQ(std::filesystem::exists(s.inst + "/ZWEITE.TXT"), c.disks == 2) << c.what;
    EXPECT_EQ(s.ReadInst("Server.ini"), server_ini) << c.what;
    const auto transcript = ReadLines(s.transcript);
    // The box appeared at each medium change, the last time without an answer to come.
    EXPECT_EQ(
        EventsOf(transcript, "message"),
        std::vector<std::string>(static_cast<std::size_t>(c.disks),
                                 MessageEvent("information", "Legen Sie die nächste Diskette ein")))
        << c.what;
    EXPECT_TRUE(EventsOf(transcript, "start").empty()) << c.what;
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"event\":\"end\"}") << c.what;
  }
}

TEST(SetupCli, InfoShowsTheVersionMessage) {
  WholeRun s;
  s.PatchIni(
      "KS=Nein\r\nUnix=Nein\r\nDatum=5.10\r\nAPPL=rw\r\nRelease=5\r\nPatch=2\r\nText=Wartung\r\n");
  const CliRun run = RunCli({"--medium", s.medium.path(), "--info"}, "", s.transcript);
  EXPECT_EQ(run.status, 0);
  const std::string lines =
      "Hiermit aktualisieren Sie Quenda auf folgende Version:\n"
      "   CD-Stand    :  5.10\n"
      "   Applikation :  RW\n"
      "   Release     :  5\n"
      "   Patch        :  2\n"
      "   Update      :  Wartung \n";
  EXPECT_NE(run.output.find("Information: " + lines), std::string::npos) << run.output;
  std::string text = lines.substr(0, lines.size() - 1);
  std::replace(text.begin(), text.end(), '\n', '\r');
  EXPECT_EQ(EventsOf(run.transcript, "message"),
            std::vector<std::string>{MessageEvent("information", text)});
  EXPECT_EQ(run.transcript.front(),
            "{\"event\":\"status\",\"text\":\"Bestätigen Sie Ihre Wahl mit der OK-Taste oder "
            "beenden Sie mit der Abbruch-Taste\"}");
  EXPECT_EQ(run.transcript[1], "{\"event\":\"caption\",\"text\":\"Quenda ERROR\"}");
}

TEST(SetupCli, AFailureStopsTheRunWithExit3) {
  for (const bool folder : {false, true}) {
    WholeRun s;
    s.ServerInstallation("");  // but no Update.tab on the medium, or a folder of that name
    if (folder) s.medium.MakeDir("UPDATE.TAB");
    const CliRun run = s.Run({});
    EXPECT_EQ(run.status, 3) << folder;
    EXPECT_EQ(EventsOf(run.transcript, "message"),
              std::vector<std::string>{MessageEvent("error", "Fehler beim Öffnen Update.TAB")})
        << folder;
    EXPECT_EQ(EventsOf(run.transcript, "progress"),
              (std::vector<std::string>{"{\"event\":\"progress\",\"visible\":true}",
                                        "{\"event\":\"progress\",\"visible\":false}"}));
    EXPECT_TRUE(EventsOf(run.transcript, "end").empty());
  }
}

TEST(SetupCli, ARecordThatCannotBeWrittenStopsTheRunWithExit3) {
  static const struct {
    const char* read_only;    // the file without any write permission
    bool server_ini_written;  // Server.ini got the new keys before the failure
  } cases[] = {{"LOG/Historie", true}, {"Server.ini", false}};
  for (const auto& c : cases) {
    WholeRun s;
    s.PatchIni("QM80UPD=Ja\r\n");
    s.ServerInstallation("Clientlevel=04\r\n");
    s.Table({});
    const std::string server_ini = s.ReadInst("Server.ini");
    const std::string history = s.ReadInst("LOG/Historie");
    ::chmod((s.inst + "/" + c.read_only).c_str(), 0444);

    const CliRun run = s.Run({});
    EXPECT_EQ(run.status, 3) << c.read_only;
    EXPECT_EQ(
        EventsOf(run.transcript, "message"),
        (std::vector<std::string>{
            MessageEvent("information",
                         "Quenda-Update Installation beendet!\rIhr System wird nun aktualisiert. "
                         "Dieser Vorgang kann einige Minuten dauern.\rWährend der "
                         "Aktualisierung sollte niemand in Quenda angemeldet sein."),
            MessageEvent("error", s.inst + "/" + c.read_only + ": " + std::strerror(EACCES))}))
        << c.read_only;
    EXPECT_EQ(s.ReadInst("LOG/Historie"), history) << c.read_only;
    EXPECT_EQ(s.ReadInst("Server.ini").find("Clientlevel=05") != std::string::npos,
              c.server_ini_written)
        << c.read_only;
    if (!c.server_ini_written) {
      EXPECT_EQ(s.ReadInst("Server.ini"), server_ini);
    }
    EXPECT_TRUE(EventsOf(run.transcript, "start").empty()) << c.read_only;
    EXPECT_TRUE(EventsOf(run.transcript, "end").empty()) << c.read_only;
  }
}

TEST(SetupCli, AFullDiskStopsTheRunWithExit3AndDamagesNothing) {
  std::string why_not;
  const auto fs = setup::testing::SmallFilesystem::Mount(65536, &why_not);
  if (!fs) GTEST_SKIP() << why_not;
  WholeRun s;
  s.inst = fs->Path("Palix");
  s.ServerInstallation("Clientlevel=04\r\n");
  s.medium.Write("NEU.DAT", std::string(100000, 'n'));  // more than the disk holds
  s.Table({"NEU.DAT"});
  const std::string before = NamesBelow(s.inst);
  const std::string server_ini = s.ReadInst("Server.ini");
  const std::string history = s.ReadInst("LOG/Historie");
  ASSERT_TRUE(fs->Fill("filler"));

  const CliRun run = s.Run({});
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_EQ(EventsOf(run.transcript, "message"),
            std::vector<std::string>{
                MessageEvent("error", s.inst + "/NEU.DAT: " + std::strerror(ENOSPC))});
  EXPECT_EQ(s.ReadInst("Server.ini"), server_ini);
  EXPECT_EQ(s.ReadInst("LOG/Historie"), history);
  EXPECT_EQ(NamesBelow(s.inst), before);

  // With nothing to copy, the records are the first to need room: the run stops at Server.ini.
  s.Table({});
  const CliRun completion = s.Run({});
  EXPECT_EQ(completion.status, 3) << completion.output;
  EXPECT_EQ(EventsOf(completion.transcript, "message").back(),
            MessageEvent("error", s.inst + "/Server.ini: " + std::strerror(ENOSPC)));
  EXPECT_EQ(s.ReadInst("Server.ini"), server_ini);
  EXPECT_EQ(s.ReadInst("LOG/Historie"), history);
  EXPECT_EQ(NamesBelow(s.inst), before);
}

TEST(SetupCli, BadUsageExits64) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--bogus", "/x"},
                                             {"--cancel-at", "1", "--close-at", "2", "/x"},
                                             {"--cancel-at", "0", "/x"},
                                             {"/x", "/y"}}) {
    CliProcess cli(args);
    EXPECT_EQ(cli.Wait(), 64);
    EXPECT_NE(cli.output().find("Aufruf: setup-cli"), std::string::npos);
  }
}

TEST(SetupCli, TheTranscriptIsUtf8EvenForAPathThatIsNot) {
  WholeRun s;
  s.ServerInstallation("");
  const std::string medium = s.scratch.Path("Medium\xFF");
  s.scratch.Write("Medium\xFF/Update.tab", "A.TXT\r\n");
  s.scratch.Write("Medium\xFF/A.TXT", "a");
  const CliRun run = RunCli({"--medium", medium, s.inst}, "", s.transcript);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(EventsOf(run.transcript, "file"),
            std::vector<std::string>{"{\"event\":\"file\",\"text\":\"Kopiere Datei " +
                                     s.scratch.path() + "/Medium\xEF\xBF\xBD/A.TXT\"}"});
  for (const std::string& line : run.transcript) {
    EXPECT_EQ(line.find('\xFF'), std::string::npos) << line;
  }
}

TEST(SetupCli, HelpAndVersionAnswerOnStandardOutput) {
  CliProcess version({"--version"}, CliProcess::Stdout::Capture);
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.standard_output(), "setup-cli 2.9\n");
  EXPECT_EQ(version.output(), "");

  CliProcess help({"--help"}, CliProcess::Stdout::Capture);
  EXPECT_EQ(help.Wait(), 0);
  const std::string& text = help.standard_output();
  EXPECT_EQ(text.rfind("Aufruf: setup-cli [--medium VERZEICHNIS]... [--transcript DATEI]\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("        setup-cli --help | --version\n"), std::string::npos) << text;
  // Each option is explained on a line of its own.
  for (const char* option : {"--medium", "--transcript", "--cancel-at", "--close-at", "--backup",
                             "--plan", "--check", "--info", "--restore", "--help", "--version"}) {
    EXPECT_NE(text.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  EXPECT_EQ(help.output(), "");
}

TEST(SetupCli, TheSampleUpdateRuns) {
  TempDir dir;
  const std::string sample = dir.Path("sample");
  ASSERT_EQ(MakeSample(sample), 0);
  const CliRun run = RunCli({"--medium", sample + "/medium", sample + "/installation"}, "",
                            dir.Path("transcript.jsonl"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(dir.Read("sample/installation/Server.ini").find("Clientlevel=05"), std::string::npos);
  EXPECT_NE(run.output.find("5 Dateien wurden kopiert!"), std::string::npos) << run.output;
}

// The question asked when Abbrechen is pressed; while it waits for its answer, the copy of the
// file in hand is half done.
constexpr char kCancelQuestion[] = "Möchten Sie die Installation abbrechen ?";

// Two runs into one installation: the second waits for the first, says so on standard error
// with the first one's process, and then makes its own update on top of the first one's.
TEST(SetupCli, ASecondRunIntoTheSameInstallationWaitsForTheFirstAndSaysForWhom) {
  WholeRun s;
  s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\n");
  s.ServerInstallation("Clientlevel=09\r\n");
  s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
  s.medium.Write("NEU.DAT", "neu");
  s.Table({"GROSS.DAT", TableLine("NEU.DAT", "NEUORDNER")});

  CliProcess first(s.Args({"--cancel-at", "3"}));
  ASSERT_TRUE(first.WaitForOutput(kCancelQuestion)) << first.output();
  CliProcess second(s.Args());
  const std::string waiting =
      "Warte auf das Ende des Laufs von Prozess " + std::to_string(first.pid());
  EXPECT_TRUE(second.WaitForOutput(waiting)) << second.output();
  EXPECT_EQ(second.output().find("Kopiere"), std::string::npos) << second.output();

  first.Input("n\n");  // the first run goes on and ends; then the second one runs
  EXPECT_EQ(first.Wait(20), 0) << first.output();
  EXPECT_EQ(second.Wait(20), 0) << second.output();
  for (const CliProcess* run : {&first, &second}) {
    EXPECT_EQ(run->output().find("Fehler"), std::string::npos) << run->output();
  }
  EXPECT_EQ(s.ReadInst("GROSS.DAT"), std::string(20000, 'g'));
  EXPECT_EQ(s.ReadInst("NEUORDNER/NEU.DAT"), "neu");
  const std::string server_ini = s.ReadInst("Server.ini");
  EXPECT_NE(server_ini.find("Clientlevel=11\r\n"), std::string::npos) << server_ini;
  const std::string history = s.ReadInst("LOG/Historie");
  std::size_t lines = 0;
  for (std::size_t at = 0;
       (at = history.find("Anpassung von 5.2 Wartung", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << history;
}

TEST(SetupCli, ASignalDuringACopyRemovesItsTemporaryFileAndEndsWith128PlusItsNumber) {
  static const struct {
    int signal;
    const char* name;
    bool ignored;  // the run was started with the signal ignored, as under nohup
    int status;
  } cases[] = {
      {SIGINT, "SIGINT", false, 128 + SIGINT}, {SIGTERM, "SIGTERM", false, 128 + SIGTERM},
      {SIGHUP, "SIGHUP", false, 128 + SIGHUP}, {SIGPIPE, "SIGPIPE", false, 128 + SIGPIPE},
      {SIGHUP, "SIGHUP under nohup", true, 0},
  };
  const std::string new_content(20000, 'g');
  for (const auto& c : cases) {
    WholeRun s;
    s.UnixWorkstation();
    s.medium.Write("GROSS.DAT", new_content);
    s.Table({"GROSS.DAT"});
    s.Inst("GROSS.DAT", "old");
    const std::string before = NamesBelow(s.inst);

    CliSetup setup;
    std::vector<std::string> args{"--medium", s.medium.path(), "--cancel-at", "3"};
    if (c.signal == SIGPIPE) {
      // The transcript goes to a pipe whose reader has gone, as in `--transcript - | head`.
      setup.stdout_mode = ChildStdout::Capture;
      args.insert(args.end(), {"--transcript", "-"});
    }
    if (c.ignored) setup.ignored_signals.push_back(c.signal);
    args.push_back(s.inst);
    CliProcess cli(args, setup);
    ASSERT_TRUE(cli.WaitForOutput(kCancelQuestion)) << c.name << "\n" << cli.output();
    ASSERT_NE(NamesBelow(s.inst), before) << c.name << ": no temporary file while copying";

    if (c.signal == SIGPIPE) {
      cli.CloseStdout();  // the answer's transcript line then meets the closed pipe
    } else {
      cli.Signal(c.signal);
    }
    cli.Input("n\n");  // go on copying, where the program still runs
    EXPECT_EQ(cli.Wait(20), c.status) << c.name << "\n" << cli.output();
    EXPECT_EQ(NamesBelow(s.inst), before) << c.name;
    EXPECT_EQ(s.ReadInst("GROSS.DAT"), c.status == 0 ? new_content : "old") << c.name;
  }
}

TEST(SetupCli, TheNextRunRemovesTheTemporaryFileAKilledRunLeft) {
  WholeRun s;
  s.UnixWorkstation();
  s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
  s.medium.Write("KLEIN.DAT", "k");
  s.Table({TableLine("GROSS.DAT", "SUB"), TableLine("KLEIN.DAT", "SUB")});
  s.Inst("SUB/GROSS.DAT", "old");
  s.Inst("SUB/KLEIN.DAT", "old");
  // Files of the user's that merely look alike stay.
  s.Inst("SUB/.GROSS.DAT.setup-alt", "user's");
  s.Inst("SUB/GROSS.DAT.setup-abcdef", "user's");
  s.Inst("SUB/.GROSS.DAT.setup-mydata", "user's");
  const std::string expected = NamesBelow(s.inst);

  {
    CliProcess killed(s.Args({"--cancel-at", "3"}));
    ASSERT_TRUE(killed.WaitForOutput(kCancelQuestion)) << killed.output();
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(20), -1);
  }
  ASSERT_NE(NamesBelow(s.inst),
            expected);  // what SIGKILL leaves: a temporary file beside the target

  const CliRun run = s.Run({});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(NamesBelow(s.inst), expected);
  EXPECT_EQ(s.ReadInst("SUB/GROSS.DAT"), std::string(20000, 'g'));
}

TEST(SetupCli, AFullDiskStopsTheRunWithExit3AndTheOldFileIntact) {
  std::string why_not;
  const std::unique_ptr<SmallFilesystem> disk = SmallFilesystem::Mount(64 * 1024, &why_not);
  if (!disk) GTEST_SKIP() << "needs a small tmpfs: " << why_not;
  WholeRun s;
  s.PatchIni("Unix=Ja\r\n");
  s.medium.Write("KLEIN.DAT", "k");
  s.medium.Write("GROSS.DAT", std::string(200000, 'g'));
  s.Table({"KLEIN.DAT", "GROSS.DAT"});
  disk->dir().Write("zozazu.exe", "z");
  disk->dir().Write("GROSS.DAT", "old");

  const CliRun run = RunCli({"--medium", s.medium.path(), disk->path()}, "", s.transcript);
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_EQ(EventsOf(run.transcript, "message"),
            std::vector<std::string>{
                MessageEvent("error", disk->Path("GROSS.DAT") + ": " + std::strerror(ENOSPC))});
  EXPECT_EQ(disk->dir().List(), "GROSS.DAT KLEIN.DAT zozazu.exe");
  EXPECT_EQ(disk->dir().Read("GROSS.DAT"), "old");
  EXPECT_EQ(disk->dir().Read("KLEIN.DAT"), "k");
}

// A server update with `kind` of non-regular file at `place` ("" for nothing there).
CliRun RunWithNonRegularFile(const std::string& place, const std::string& table,
                             const std::string& kind) {
  WholeRun s;
  s.PatchIni("Titel=update\r\n");
  s.ServerInstallation("");
  s.Table({table});
  s.medium.Write("A.TXT", "a");
  const std::string path =
      place.rfind("medium/", 0) == 0 ? s.medium.Path(place.substr(7)) : s.inst + "/" + place;
  std::filesystem::remove(path);
  if (!kind.empty()) {
    const std::string failure = setup::testing::MakeNonRegularFile(kind, path);
    if (!failure.empty()) return {-2, failure, {}, ""};
  }
  CliProcess cli = s.Start();
  const int status = cli.Wait(20);
  return {status, cli.output(), ReadLines(s.transcript), ""};
}

TEST(SetupCli, AFifoSocketOrDeviceCountsAsAbsentAndNothingWaitsForIt) {
  static const struct {
    const char* place;  // in the installation, or on the medium ("medium/...")
    const char* table;
  } places[] = {
      {"medium/Patch.Ini", "A.TXT"}, {"medium/Update.tab", ""}, {"medium/A.TXT", "A.TXT"},
      {"Server.ini", "A.TXT"},       {"LOG/Historie", "A.TXT"},
  };
  std::map<std::string, CliRun> absent;
  for (const auto& p : places) absent[p.place] = RunWithNonRegularFile(p.place, p.table, "");
  for (const std::string kind : setup::testing::kNonRegularFileKinds) {
    for (const auto& p : places) {
      const std::string what = std::string(p.place) + " as " + kind;
      const CliRun run = RunWithNonRegularFile(p.place, p.table, kind);
      if (run.status == -2) GTEST_SKIP() << "cannot make a " << kind << ": " << run.output;
      EXPECT_NE(run.status, -1) << what << " hangs";
      EXPECT_EQ(run.status, absent[p.place].status) << what << "\n" << run.output;
      EXPECT_EQ(EventsOf(run.transcript, "message"),
                EventsOf(absent[p.place].transcript, "message"))
          << what;
    }
  }
}

// Answers come one line at a time, and a line has a bound: input without a line end (from
// /dev/zero, say) is not read for ever but counts as the end of input, and so does everything
// after it. The run ends instead of hanging; CliProcess kills one that does not (-1).
TEST(SetupCli, AnAnswerWithoutAnEndCountsAsTheEndOfInput) {
  const std::string at_most(4096, 'n');
  static const struct {
    const char* what;
    std::string input;                 // on a pipe; "" for /dev/zero
    std::vector<const char*> answers;  // of the retry question, in order
  } cases[] = {
      {"/dev/zero", "", {"Yes"}},
      {"a longest line", at_most + "\n", {"No", "Yes"}},
      {"a line too long, then a short one", at_most + "n\nn\n", {"Yes"}},
      {"a line too long without an end", std::string(100000, 'n'), {"Yes"}},
  };
  for (const auto& c : cases) {
    // A copy that fails every time (the target is a folder), so the retry question comes
    // until it is answered Yes.
    WholeRun s;
    s.ServerInstallation("");
    s.medium.Write("A.TXT", "a");
    s.Inst("A.TXT/keep", "");
    s.Table({"A.TXT"});
    CliSetup setup;
    if (c.input.empty()) setup.stdin_path = "/dev/zero";
    CliProcess cli = s.Start({}, setup);
    cli.Input(c.input);
    EXPECT_EQ(cli.Wait(30), 2) << c.what << "\n" << cli.output().substr(0, 2000);
    std::vector<std::string> expected;
    for (const char* answer : c.answers) {
      expected.push_back(MessageEvent(
          "confirmation", "Fehler beim kopieren.Möchten sie die Installation abbrechen ?", answer));
    }
    std::vector<std::string> questions;
    for (const std::string& line : EventsOf(ReadLines(s.transcript), "message")) {
      if (line.find("\"confirmation\"") != std::string::npos) questions.push_back(line);
    }
    EXPECT_EQ(questions, expected) << c.what;
  }
}

// The medium-change box waits for a line: one without an end ends the run as cancelled.
TEST(SetupCli, AMediumChangeWithAnEndlessLineEndsCancelled) {
  WholeRun s;
  s.ServerInstallation("Clientlevel=04\r\n");
  s.medium.Write("ERSTE.TXT", "1");
  s.Table({"ERSTE.TXT", "FLOPPYWECHSEL"});
  const std::string server_ini = s.ReadInst("Server.ini");
  CliSetup setup;
  setup.stdin_path = "/dev/zero";
  CliProcess cli = s.Start({}, setup);
  EXPECT_EQ(cli.Wait(30), 2) << cli.output().substr(0, 2000);
  EXPECT_NE(cli.output().find("keine weitere Diskette (Ende der Eingabe)"), std::string::npos)
      << cli.output().substr(0, 2000);
  EXPECT_EQ(s.ReadInst("ERSTE.TXT"), "1");
  EXPECT_EQ(s.ReadInst("Server.ini"), server_ini);
}

// A transcript that cannot be written whole is no silent loss: the run goes on, the first
// failed write is named on standard error, and the exit status is 16 more than the run's.
TEST(SetupCli, ATranscriptThatCannotBeWrittenIsReportedInTheExitStatus) {
  static const struct {
    const char* what;
    const char* transcript;
    const char* stdout_path;
  } cases[] = {
      {"--transcript - >/dev/full", "-", "/dev/full"},
      // A device is no transcript (refused); a file on a full disk is one that fails.
      {"--transcript on a full disk", "full", ""},
  };
  std::string why_not;
  const std::unique_ptr<SmallFilesystem> disk = SmallFilesystem::Mount(16 * 1024, &why_not);
  if (disk) {
    ASSERT_TRUE(disk->Fill("voll"));
  }
  const std::string full = disk ? disk->Path("run.jsonl") : "";
  for (const auto& c : cases) {
    if (c.transcript == std::string("full") && !disk) continue;  // reported at the end
    WholeRun s;
    s.ServerInstallation("");
    s.medium.Write("A.TXT", "a");
    s.Table({"A.TXT"});
    CliSetup setup;
    setup.stdout_path = c.stdout_path;
    const std::string transcript = c.transcript == std::string("full") ? full : c.transcript;
    CliProcess cli({"--transcript", transcript, "--medium", s.medium.path(), s.inst}, setup);
    EXPECT_EQ(cli.Wait(), 16) << c.what << "\n" << cli.output();
    EXPECT_EQ(s.ReadInst("A.TXT"), "a") << c.what;
    const std::string report = "ist unvollständig: No space left on device\n";
    const std::size_t first = cli.output().find(report);
    EXPECT_NE(first, std::string::npos) << c.what << "\n" << cli.output();
    EXPECT_EQ(cli.output().find(report, first + 1), std::string::npos)
        << c.what << ": only the first failure is reported\n"
        << cli.output();
  }
  // A cancelled run keeps its own status below the 16.
  WholeRun s;
  s.ServerInstallation("");
  s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
  s.Table({"GROSS.DAT"});
  CliSetup setup;
  setup.stdout_path = "/dev/full";
  CliProcess cli({"--transcript", "-", "--cancel-at", "3", "--medium", s.medium.path(), s.inst},
                 setup);
  cli.Input("j\n");
  EXPECT_EQ(cli.Wait(), 16 + 2) << cli.output();
  if (!disk) GTEST_SKIP() << "the transcript on a full disk needs a small tmpfs: " << why_not;
}

// With standard output closed (`setup-cli >&-`), --transcript - is refused before anything
// changes, and no file the run opens takes the place of standard output: a plan's list, which
// goes there, must not land in the transcript.
TEST(SetupCli, AClosedStandardOutputIsNoPlaceForARecord) {
  {
    WholeRun s;
    s.ServerInstallation("");
    s.medium.Write("A.TXT", "a");
    s.Table({"A.TXT"});
    CliProcess cli({"--transcript", "-", "--medium", s.medium.path(), s.inst},
                   CliProcess::Stdout::Closed);
    EXPECT_EQ(cli.Wait(), 64) << cli.output();
    EXPECT_NE(cli.output().find("die Standardausgabe ist geschlossen"), std::string::npos)
        << cli.output();
    EXPECT_FALSE(std::filesystem::exists(s.inst + "/A.TXT"));
  }
  WholeRun s;
  s.ServerInstallation("");
  s.medium.Write("A.TXT", "a");
  s.Table({"A.TXT"});
  CliProcess cli = s.Start({"--plan"}, ChildStdout::Closed);
  EXPECT_EQ(cli.Wait(), 0) << cli.output();
  const std::vector<std::string> transcript = ReadLines(s.transcript);
  ASSERT_FALSE(transcript.empty());
  for (const std::string& line : transcript) {
    EXPECT_EQ(line.rfind("{\"event\":", 0), 0u) << line;
  }
  EXPECT_FALSE(EventsOf(transcript, "plan").empty());
}

// The transcript is never a file the run reads: the medium's copy table or release
// description, by whatever name, is refused (exit 64) and left as it was.
TEST(SetupCli, ATranscriptOnAFileOfTheMediumIsRefused) {
  static const struct {
    const char* what;
    const char* file;  // of the medium
    const char* name;  // the transcript: "medium/..." on the medium, else beside it
    const char* link;  // a hard link or symbolic link to `file` by this name, or nothing
  } cases[] = {
      {"the copy table", "Update.tab", "medium/Update.tab", ""},
      {"the copy table, another spelling of its folder", "Update.tab", "medium/./Update.tab", ""},
      {"the copy table in lower case", "update.tab", "medium/update.tab", ""},
      {"the release description", "Patch.Ini", "medium/Patch.Ini", ""},
      {"a hard link to the copy table", "Update.tab", "hard", "hard"},
      {"a symbolic link to the copy table", "Update.tab", "soft", "soft"},
  };
  for (const auto& c : cases) {
    WholeRun s;
    s.ServerInstallation("");
    s.medium.Write("A.TXT", "a");
    const std::string table = "A.TXT\r\n";
    s.medium.Write(c.file == std::string("update.tab") ? "update.tab" : "Update.tab", table);
    s.PatchIni("Release=5\r\n");
    const std::string original = s.medium.Read(c.file);
    std::string name = c.name;
    if (name.rfind("medium/", 0) == 0) {
      name = s.medium.path() + name.substr(6);
    } else {
      name = s.scratch.Path(name);
      const std::string file = s.medium.Path(c.file);
      const int made = std::string(c.link) == "hard" ? ::link(file.c_str(), name.c_str())
                                                     : ::symlink(file.c_str(), name.c_str());
      ASSERT_EQ(made, 0) << c.what;
    }
    CliProcess cli({"--transcript", name, "--medium", s.medium.path(), s.inst});
    EXPECT_EQ(cli.Wait(), 64) << c.what << "\n" << cli.output();
    EXPECT_NE(cli.output().find("die der Lauf liest"), std::string::npos) << c.what << "\n"
                                                                          << cli.output();
    EXPECT_EQ(s.medium.Read(c.file), original) << c.what;
    EXPECT_FALSE(std::filesystem::exists(s.inst + "/A.TXT")) << c.what;
  }
  // A file beside the medium is written as ever.
  WholeRun s;
  s.ServerInstallation("");
  s.medium.Write("A.TXT", "a");
  s.Table({"A.TXT"});
  CliProcess cli(
      {"--transcript", s.scratch.Path("run.jsonl"), "--medium", s.medium.path(), s.inst});
  EXPECT_EQ(cli.Wait(), 0) << cli.output();
  EXPECT_FALSE(ReadLines(s.scratch.Path("run.jsonl")).empty());
}

// Opening the transcript empties it, so it may be nothing a run needs: no file in the
// installation (Server.ini, the history), on the medium (a source) or in the backup, by
// whatever name; no file with other names; nothing but a regular file or a new one, and a FIFO
// without a reader is refused rather than waited for. Each is refused with exit 64 before
// anything changes, also under --plan, and nothing is made where it was named.
TEST(SetupCli, ATranscriptIsNeverAFileTheRunNeeds) {
  static const struct {
    const char* what;
    const char* command;     // "run", "plan", "backup" (a run with --backup {s}/Sicherung)
    const char* transcript;  // {i} the installation, {m} the medium, {s} the scratch folder
    const char* make;  // how it is made first: "", "hard" or "soft" link to Server.ini, "fifo"
    const char* refusal;
  } cases[] = {
      {"the installation's Server.ini", "run", "{i}/Server.ini", "", "liegt in"},
      {"its Server.ini under --plan", "plan", "{i}/Server.ini", "", "liegt in"},
      {"the history", "run", "{i}/LOG/Historie", "", "liegt in"},
      {"a new file in the installation", "run", "{i}/LOG/run.jsonl", "", "liegt in"},
      {"a new file in the installation, named from beside it", "plan",
       "{s}/./Palix Server/../Palix Server/run.jsonl", "", "liegt in"},
      {"a source on the medium", "run", "{m}/A.TXT", "", "liegt in"},
      {"a file in the backup", "backup", "{s}/Sicherung/run.jsonl", "", "liegt in"},
      {"a symbolic link to Server.ini", "run", "{s}/soft", "soft", "liegt in"},
      {"a dangling symbolic link into the installation", "run", "{s}/dangling", "dangling",
       "liegt in"},
      {"a hard link to Server.ini", "run", "{s}/hard", "hard",
       "hat weitere Namen (harte Verknüpfungen)"},
      {"a FIFO without a reader", "run", "{s}/fifo", "fifo", "kann nicht geschrieben werden"},
      {"a device", "run", "/dev/full", "", "ist keine gewöhnliche Datei"},
  };
  for (const auto& c : cases) {
    WholeRun s;
    s.ServerInstallation("");
    s.medium.Write("A.TXT", "a");
    s.Table({"A.TXT"});
    auto expand = [&s](std::string text) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{i}", s.inst},
                                       {"{m}", s.medium.path()},
                                       {"{s}", s.scratch.path()}}) {
        if (const auto at = text.find(key); at != std::string::npos) text.replace(at, 3, value);
      }
      return text;
    };
    const std::string transcript = expand(c.transcript);
    const std::string make = c.make;
    const std::string server_ini = s.inst + "/Server.ini";
    int made = 0;
    if (make == "hard") made = ::link(server_ini.c_str(), transcript.c_str());
    if (make == "soft") made = ::symlink(server_ini.c_str(), transcript.c_str());
    if (make == "dangling") made = ::symlink((s.inst + "/NEU.jsonl").c_str(), transcript.c_str());
    if (make == "fifo") made = ::mkfifo(transcript.c_str(), 0600);
    ASSERT_EQ(made, 0) << c.what;
    // An empty backup folder is one that --backup takes.
    ASSERT_EQ(::mkdir(s.scratch.Path("Sicherung").c_str(), 0700), 0);
    const std::map<std::string, std::string> inst = setup::testing::TreeOf(s.inst);
    const std::map<std::string, std::string> medium = setup::testing::TreeOf(s.medium.path());

    std::vector<std::string> args = {"--transcript", transcript, "--medium", s.medium.path()};
    if (std::string(c.command) == "plan") args.push_back("--plan");
    if (std::string(c.command) == "backup") {
      args.insert(args.end(), {"--backup", s.scratch.Path("Sicherung")});
    }
    args.push_back(s.inst);
    CliProcess cli(args);
    EXPECT_EQ(cli.Wait(20), 64) << c.what << "\n" << cli.output();
    EXPECT_NE(cli.output().find(c.refusal), std::string::npos) << c.what << "\n" << cli.output();
    EXPECT_EQ(setup::testing::TreeOf(s.inst), inst) << c.what;
    EXPECT_EQ(setup::testing::TreeOf(s.medium.path()), medium) << c.what;
    EXPECT_EQ(s.scratch.List("Sicherung"), "") << c.what;
  }
}

}  // namespace
}  // namespace setup::cli
