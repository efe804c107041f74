// Whole runs of setup-cli recorded with strace and checked against the rules that let every
// installed byte survive a power cut (durability_check.py): a file flushed before it is
// renamed over its target, changed folders flushed before success, Server.ini and the history
// replaced only by flushed temporary files, the backup's journal durable before each change,
// and every state a power cut could leave holding each target whole, old or new.
// A SIGKILL cannot show a missing flush; the order of the calls can.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/cli_process.h"
#include "testing/server_installation.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::CliRun;
using setup::testing::CliSetup;
using setup::testing::LayOutServerInstallation;
using setup::testing::TableLine;
using setup::testing::WholeRun;

// The checker is run from the source tree, so these tests need the sources at the path they were
// built with.
const std::string kChecker = std::string(SETUP_SOURCE_DIR) + "/src/testing/durability_check.py";

// The output and exit status of the shell command `command`.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string output;
  // popen reads standard output alone; the redirection adds standard error, so that a failed
  // command's message ends up in the text the tests print.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot start: " + command};
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose waits for the shell and returns a wait status, not an exit status. A shell ended by a
  // signal gives -1, while a command it cannot find gives the shell's own 127.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Makes `word` a single shell word, which paths such as "Palix Server" need for their space.
// Inside single quotes only the quote itself is special: it closes the quoting, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Why runs cannot be recorded here, or "" when they can: strace must be there and allowed to
// trace (a container may forbid ptrace), and python3 must be there to check.
std::string WhyNotRecorded() {
  if (Shell("command -v python3").first != 0) return "python3 is missing";
  // Tracing a trivial program is the real test: finding strace on the path would not show that
  // ptrace is allowed.
  const auto [status, output] = Shell("strace -f -q -o /dev/null true");
  if (status != 0) return "strace cannot trace here (missing, or ptrace not permitted): " + output;
  return "";
}

// One whole run to record: its installation, medium and options.
struct Scenario : WholeRun {
  // Empty means no backup: RecordAndCheck then neither passes --backup nor asks for a journal
  // there.
  std::string backup;  // with --backup
  // With --all-or-nothing: the record beside the installation, checked as a backup is.
  std::string record;
  // Arguments for WholeRun::Run, without --backup, which RecordAndCheck adds from `backup`.
  std::vector<std::string> options;
  // What the run reads on standard input, such as "j\n" for the question that --cancel-at brings
  // up.
  std::string input;
  int status = 0;  // the exit status the run must end with
  // The recorded run is `--restore` of `backup` (made by the case's own run before), not an
  // update.
  bool restore = false;
};

// A named situation. `setup` gets a fresh Scenario, lays out medium and installation in it and
// sets the fields that tell RecordAndCheck how to run it and what to expect.
struct Case {
  const char* what;
  std::function<void(Scenario&)> setup;
};

// Every entry below `root` by relative path, one a line, a folder with "/" after its name: what
// the installation held before the run, for the checker's power-cut states.
void WriteListing(const std::string& root, const std::string& listing) {
  // The stream is closed when the function returns, so the listing is complete on disk before the
  // checker opens it. `root` itself is not listed; a file in a folder gives two lines, as FORMS/
  // and FORMS/MASKE.DAT.
  std::ofstream out(listing);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    out << std::filesystem::relative(entry.path(), root).string()
        << (entry.is_directory() ? "/" : "") << "\n";
  }
}

// Records the run of `s` and checks it; returns the checker's report.
std::string RecordAndCheck(Scenario& s, const Case& c) {
  // The recording and the listing lie in the scratch folder beside the installation. Inside it
  // they would appear in the listing as files of the installation.
  const std::string log = s.scratch.Path("calls.log");
  const std::string before = s.scratch.Path("before.txt");
  // This has to come after the case's setup and before the run: the checker takes the listing as
  // the state that a power cut can fall back to.
  WriteListing(s.inst, before);
  // The checker itself names the system calls it needs, so the strace filter and the checker's
  // rules cannot drift apart.
  const auto [calls_status, calls] = Shell("python3 " + Quoted(kChecker) + " --calls");
  EXPECT_EQ(calls_status, 0) << calls;
  CliSetup setup;
  // -f follows child processes, -y writes the path beside each descriptor (3</path>), which ties a
  // write or an fsync to its file, and -s 4096 keeps strace from cutting strings at its short
  // default, so that the success text can be found in a write. The filter is the first line of the
  // --calls output.
  setup.wrapper = {"strace", "-f",   "-q", "-y",
                   "-s",     "4096", "-e", "trace=" + calls.substr(0, calls.find('\n')),
                   "-o",     log};
  std::vector<std::string> options = s.options;
  CliRun run{};
  if (s.restore) {
    // A restore takes just the backup and the installation, so it goes to RunCli directly and
    // leaves `options` unused.
    run = setup::testing::RunCli({"--restore", s.backup, s.inst}, s.input, s.transcript, setup);
  } else {
    if (!s.backup.empty()) options.insert(options.end(), {"--backup", s.backup});
    run = s.Run(options, s.input, setup);
  }
  // EXPECT and not ASSERT: this function returns a value, and the checker's report is still useful
  // when the status is wrong.
  EXPECT_EQ(run.status, s.status) << c.what << "\n" << run.output;

  // A restore reports its end in the transcript only.
  const std::string success = s.restore ? "\"outcome\":\"restored\"" : "Installation beendet!";
  // The --whole files may never be seen half written. The --success text marks the point by which
  // changed folders must be flushed; a cancelled run does not reach it.
  std::string command = "python3 " + Quoted(kChecker) + " " + Quoted(log) + " --root " +
                        Quoted(s.inst) + " --whole Server.ini --whole Historie --success " +
                        Quoted(success) + " --before " + Quoted(before);
  // A restore writes no journal: its backup is only read, and kept files given back leave it.
  if (!s.backup.empty() && !s.restore) {
    // The backup is a second root with rules of its own: its journal entries have to be durable
    // before the changes they describe. The --journal name belongs to the --root in front of it.
    command += " --root " + Quoted(s.backup) + " --journal journal.jsonl";
  }
  if (!s.record.empty()) command += " --root " + Quoted(s.record) + " --journal journal.jsonl";
  const auto [status, report] = Shell(command);
  EXPECT_EQ(status, 0) << c.what << ":\n" << report;
  return report;
}

TEST(DurabilityOfWholeRuns, EveryRunFlushesWhatItChangesBeforeItCounts) {
  const std::string why_not = WhyNotRecorded();
  if (!why_not.empty()) GTEST_SKIP() << why_not;

  static const Case cases[] = {
      {"the sample update",
       [](Scenario& s) {
         // The sample brings its own installation and medium, which are moved to the paths the
         // Scenario already uses. The old folders have to go first: mv into an existing folder
         // would put the sample inside it instead of in its place.
         ASSERT_EQ(std::system(
                       ("rm -rf " + Quoted(s.inst) + " && " + SETUP_SOURCE_DIR +
                        "/scripts/make-sample.sh " + Quoted(s.scratch.Path("sample")) +
                        " >/dev/null && mv " + Quoted(s.scratch.Path("sample/installation")) + " " +
                        Quoted(s.inst) + " && rm -rf " + Quoted(s.medium.path()) + " && mv " +
                        Quoted(s.scratch.Path("sample/medium")) + " " + Quoted(s.medium.path()))
                           .c_str()),
                   0);
       }},
      {"a disk set of three media, the same targets again and again",
       [](Scenario& s) {
         s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\n");
         LayOutServerInstallation(s.inst, "");
         s.medium.Write("ERSTE.TXT", "1");
         std::vector<std::string> table;
         for (int i = 0; i < 5; ++i) {
           // Five rounds of two entries make ten copies onto two targets, so from the second round
           // on a run replaces files that it wrote itself.
           table.insert(table.end(), {"ERSTE.TXT", TableLine("ERSTE.TXT", "SUB")});
         }
         table.push_back("FLOPPYWECHSEL");
         s.Table(table);
         for (const char* disk : {"disk2", "disk3"}) {
           const std::string dir = s.scratch.Path(disk);
           // disk2 ends with a disk change because disk3 follows; disk3 is the last and has none.
           s.scratch.Write(std::string(disk) + "/Update.tab",
                           TableLine("ZWEITE.TXT", "SUB\\TIEF") + "\r\nZWEITE.TXT\r\n" +
                               (std::string(disk) == "disk2" ? "FLOPPYWECHSEL\r\n" : ""));
           // disk[4] is the digit of the name, so disk2 brings 70000 times '2' and disk3 70000
           // times '3' for the same targets, and the later disk replaces the earlier one's files
           // with other bytes.
           s.scratch.Write(std::string(disk) + "/ZWEITE.TXT", std::string(70000, disk[4]));
           s.scratch.Write(std::string(disk) + "/Patch.Ini", "[Info]\r\nTitel=Falsch\r\n");
           s.options.insert(s.options.end(), {"--medium", dir});
         }
       }},
      {"a server update with variants and twins",
       [](Scenario& s) {
         s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Ja\r\n");
         LayOutServerInstallation(s.inst, "PALIX-VERSION=32-Bit\r\nClientlevel=04\r\n");
         // The same name at the top and, in lower case, in forms, while the table sends MASKE.DAT
         // to FORMS: the target has to be matched with a folder and a file spelled differently.
         s.Inst("MASKE.DAT", "twin");
         s.Inst("forms/maske.dat", "alt");
         s.Inst("32bit/qxbase.dll", "split");
         // These folders exist before the run, unlike NEU and NEU/TIEF, which the run has to
         // create and whose parent folders then need a flush as well.
         s.scratch.MakeDir("Palix Server/16bit");
         s.scratch.MakeDir("Palix Server/CLIENT/WORKSTATION");
         for (const char* name : {"MASKE.DAT", "DRUCK16.DLL", "DRUCK32.DLL", "NEU.DAT"}) {
           s.medium.Write(name, std::string(3000, name[0]));
         }
         // Two sources get the same target name, DRUCK.DLL, in two different folders.
         s.Table({TableLine("MASKE.DAT", "FORMS"), TableLine("DRUCK16.DLL", "Root16", "DRUCK.DLL"),
                  TableLine("DRUCK32.DLL", "Root32", "DRUCK.DLL"),
                  TableLine("NEU.DAT", "NEU\\TIEF")});
       }},
      {"a server update whose only change at the top is the deletion of a twin",
       [](Scenario& s) {
         s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\n");
         LayOutServerInstallation(s.inst, "Clientlevel=04\r\n");
         s.Inst("MASKE.DAT", "twin");
         s.Inst("FORMS/MASKE.DAT", "alt");
         s.medium.Write("MASKE.DAT", "maske");
         // The single entry goes to FORMS, where the file exists already, so its copy changes no
         // name at the top. That leaves the twin's deletion there, which a rule that looks at
         // copied files alone would miss.
         s.Table({TableLine("MASKE.DAT", "FORMS")});
       }},
      {"a cancelled run",
       [](Scenario& s) {
         s.PatchIni("QM80UPD=Ja\r\n");
         LayOutServerInstallation(s.inst, "Clientlevel=04\r\n");
         s.medium.Write("KLEIN.DAT", "klein");
         s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
         s.Table({"KLEIN.DAT", TableLine("KLEIN.DAT", "NEU"), "GROSS.DAT"});
         s.options = {"--cancel-at", "5"};
         s.input = "j\n";
         // With a status other than 0 the test does not ask for folders flushed before the final
         // box, since that box is not reached.
         s.status = 2;
       }},
      {"a run with --backup",
       [](Scenario& s) {
         s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Ja\r\n");
         LayOutServerInstallation(s.inst, "Clientlevel=04\r\n");
         s.Inst("LOG/UnixHistorie", "unix\r\n");
         // PROG.DLL exists before the run and is in the table twice. At the second copy the target
         // already holds "neues Programm", while the state from before the run is the 3000 bytes
         // of 'p'.
         s.Inst("PROG.DLL", std::string(3000, 'p'));
         s.Inst("HELP.TXT", "alte Hilfe");
         s.scratch.MakeDir("Palix Server/DOKU");
         s.scratch.MakeDir("Palix Server/CLIENT/WORKSTATION");
         s.medium.Write("PROG.DLL", "neues Programm");
         s.medium.Write("NEU.DAT", "neu");
         s.medium.Write("HELP.TXT", "neue Hilfe");
         s.Table({"PROG.DLL", TableLine("NEU.DAT", "NEU\\TIEF"), TableLine("HELP.TXT", "DOKU"),
                  "PROG.DLL"});
         // The backup lies beside the installation, not in it, so the checker can treat the two as
         // separate roots.
         s.backup = s.scratch.Path("Sicherung");
       }},
      {"--restore of a run with --backup that changed Server.ini and the history",
       [](Scenario& s) {
         s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Ja\r\n");
         LayOutServerInstallation(s.inst, "Clientlevel=04\r\n");
         s.Inst("LOG/UnixHistorie", "unix\r\n");
         s.Inst("PROG.DLL", std::string(3000, 'p'));
         s.scratch.MakeDir("Palix Server/CLIENT/WORKSTATION");
         s.medium.Write("PROG.DLL", "neues Programm");
         s.medium.Write("NEU.DAT", "neu");
         s.Table({"PROG.DLL", TableLine("NEU.DAT", "NEU\\TIEF")});
         s.backup = s.scratch.Path("Sicherung");
         // This update runs without strace. RecordAndCheck then records the restore alone, and its
         // listing shows the installation as the update left it, with NEU/TIEF/NEU.DAT in it.
         const CliRun update = s.Run({"--backup", s.backup});
         // A failed ASSERT leaves just this lambda; the HasFatalFailure check after setup is what
         // ends the test.
         ASSERT_EQ(update.status, 0) << update.output;
         s.restore = true;
       }},
      {"a whole-or-none run that finishes",
       [](Scenario& s) {
         // Here the medium asks for the whole update or none, through AllesOderNichts=Ja; the
         // cancelled case below asks with --all-or-nothing instead.
         s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nAllesOderNichts=Ja\r\n");
         LayOutServerInstallation(s.inst, "Clientlevel=04\r\n");
         s.Inst("PROG.DLL", std::string(3000, 'p'));
         s.medium.Write("PROG.DLL", "neues Programm");
         s.medium.Write("NEU.DAT", "neu");
         s.Table({"PROG.DLL", TableLine("NEU.DAT", "NEU\\TIEF")});
         // The record's name comes from the installation's folder: a dot, "Palix Server", then
         // ".unvollendetes-update", in the same parent folder. Renaming the installation in
         // WholeRun means changing it here too.
         s.record = s.scratch.Path(".Palix Server.unvollendetes-update");
       }},
      {"a whole-or-none run cancelled and put back",
       [](Scenario& s) {
         s.PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\n");
         LayOutServerInstallation(s.inst, "Clientlevel=04\r\n");
         s.Inst("PROG.DLL", std::string(3000, 'p'));
         s.medium.Write("PROG.DLL", "neues Programm");
         s.medium.Write("NEU.DAT", "neu");
         s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
         s.Table({"PROG.DLL", TableLine("NEU.DAT", "NEU\\TIEF"), "GROSS.DAT"});
         s.options = {"--all-or-nothing", "--cancel-at", "8"};
         s.input = "j\n";
         // The cancelled run still has to show journalled changes, because `record` is set, but
         // not the flushes that only a completed run owes.
         s.status = 2;
         s.record = s.scratch.Path(".Palix Server.unvollendetes-update");
       }},
  };
  for (const Case& c : cases) {
    // Each case gets its own Scenario, so no files, options or recordings pass from one to the
    // next.
    Scenario s;
    c.setup(s);
    if (HasFatalFailure()) return;
    const std::string report = RecordAndCheck(s, c);
    // The checks had something to check.
    EXPECT_NE(report.find(" renames"), std::string::npos) << c.what << ": " << report;
    // A recording with nothing in it would break no rule and exit 0. The counts in the report show
    // that the rules were applied to something.
    EXPECT_NE(report.find(" power-cut points"), std::string::npos) << c.what << ": " << report;
    // Restores come here too, since they end with 0; the restore case therefore has to replace
    // Server.ini or the history, or the second line would be missing.
    if (s.status == 0) {
      EXPECT_NE(report.find("folders flushed before the final box"), std::string::npos)
          << c.what << ": " << report;
      EXPECT_NE(report.find("whole files replaced"), std::string::npos) << c.what << ": " << report;
    }
    // The same condition under which RecordAndCheck passes a --journal: a restore with a backup
    // has none to report.
    if ((!s.backup.empty() && !s.restore) || !s.record.empty()) {
      EXPECT_NE(report.find("journalled changes"), std::string::npos) << c.what << ": " << report;
    }
    std::cout << c.what << ": " << report;
  }
}

// The power-cut states on hand-written recordings: an installation holding A, and one run that
// replaces it (or writes it in place) in the order the case gives. "@" stands for the
// installation's path; A is a file that may only be replaced whole.
TEST(DurabilityChecker, SeesTheStatesAPowerCutCouldLeave) {
  // strace is not needed, as the recordings are written out below, so this test also runs where
  // ptrace is forbidden.
  if (Shell("command -v python3").first != 0) GTEST_SKIP() << "python3 is missing";
  // The calls are in the form strace -y gives. Without a descriptor's path in <> the checker could
  // not tell which file a later write or fsync belongs to.
  const std::string made =
      R"(100 openat(AT_FDCWD<@>, "@/.A~setuptmp~abcdef", O_RDWR|O_CREAT|O_EXCL, 0600) = 3<@/.A~setuptmp~abcdef>)";
  // One write call, whatever its length: the expected "0 of its 1 writes flushed" counts calls,
  // not bytes.
  const std::string write = R"(100 write(3<@/.A~setuptmp~abcdef>, "neu", 3) = 3)";
  const std::string flush = "100 fsync(3<@/.A~setuptmp~abcdef>) = 0";
  const std::string rename = R"(100 rename("@/.A~setuptmp~abcdef", "@/A") = 0)";
  // A rename lasts through a power cut only once the folder holding the name is flushed, and for
  // that the folder is opened like a file and given to fsync.
  const std::string open_folder = R"(100 openat(AT_FDCWD<@>, "@", O_RDONLY|O_DIRECTORY) = 4<@>)";
  const std::string flush_folder = "100 fsync(4<@>) = 0";
  const std::string exit = "100 +++ exited with 0 +++";
  struct {
    const char* what;
    std::vector<std::string> calls;
    // The first power-cut breach reported, or "" for none; one of another rule starts with its
    // name ("whole: ").
    const char* breach;
  } cases[] = {
      {"put back by a hard link of a file the run did not write",
       {R"(100 linkat(AT_FDCWD<@>, "@-kept", AT_FDCWD<@>, "@/.A~setuptmp~restor", 0) = 0)",
        R"(100 rename("@/.A~setuptmp~restor", "@/A") = 0)", open_folder, flush_folder, exit},
       ""},
      {"put back by a hard link of a file written and not flushed",
       {R"(100 openat(AT_FDCWD<@>, "@-kept", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3<@-kept>)",
        R"(100 write(3<@-kept>, "neu", 3) = 3)",
        R"(100 linkat(AT_FDCWD<@>, "@-kept", AT_FDCWD<@>, "@/.A~setuptmp~restor", 0) = 0)",
        R"(100 rename("@/.A~setuptmp~restor", "@/A") = 0)", open_folder, flush_folder, exit},
       "whole: @/A replaced by @/.A~setuptmp~restor, which was not flushed after it was made"},
      {"flushed, renamed, its folder flushed",
       {made, write, flush, rename, open_folder, flush_folder, exit},
       ""},
      {"renamed before its flush",
       {made, write, rename, flush, open_folder, flush_folder, exit},
       "a power cut after line 3 (rename) can leave @/A the file made at line 1 as "
       ".A~setuptmp~abcdef, torn: 0 of its 1 writes flushed"},
      {"flushed by a flush that began before the write ended",
       {made, R"(100 write(3<@/.A~setuptmp~abcdef>, "neu", 3 <unfinished ...>)",
        "101 fsync(3<@/.A~setuptmp~abcdef> <unfinished ...>", "100 <... write resumed>) = 3",
        "101 <... fsync resumed>) = 0", rename, open_folder, flush_folder, exit},
       "a power cut after line 6 (rename) can leave @/A the file made at line 1 as "
       ".A~setuptmp~abcdef, torn: 0 of its 1 writes flushed"},
      {"its folder never flushed",
       {made, write, flush, rename, exit},
       "after exit 0 a power cut can still leave @/A its file from before the run, whole; or "
       "the file made at line 1 as .A~setuptmp~abcdef, whole"},
      {"a new folder whose own folder is not flushed",
       {R"(100 mkdir("@/N", 0777) = 0)",
        R"(100 openat(AT_FDCWD<@>, "@/N/.B~setuptmp~abcdef", O_RDWR|O_CREAT|O_EXCL, 0600) = 3<@/N/.B~setuptmp~abcdef>)",
        R"(100 write(3<@/N/.B~setuptmp~abcdef>, "neu", 3) = 3)",
        "100 fsync(3<@/N/.B~setuptmp~abcdef>) = 0",
        R"(100 rename("@/N/.B~setuptmp~abcdef", "@/N/B") = 0)",
        R"(100 openat(AT_FDCWD<@>, "@/N", O_RDONLY|O_DIRECTORY) = 4<@/N>)", "100 fsync(4<@/N>) = 0",
        exit},
       "after exit 0 a power cut can still leave @/N/B the file made at line 2 as "
       ".B~setuptmp~abcdef, whole; or absent"},
      {"written in place",
       {R"(100 openat(AT_FDCWD<@>, "@/A", O_WRONLY) = 3<@/A>)",
        R"(100 write(3<@/A>, "neu", 3) = 3)", "100 fsync(3<@/A>) = 0", exit},
       "a power cut after line 2 (write) can leave @/A its file from before the run, torn: 0 of "
       "its 1 writes flushed"},
  };
  for (const auto& c : cases) {
    setup::testing::TempDir scratch;
    // The resolved path goes into the calls, --root and the expected breaches, so all of them
    // spell the installation alike even if the temporary folder is reached through a link.
    const std::string inst = std::filesystem::canonical(scratch.path()).string() + "/inst";
    // Puts the installation's path in place of each "@": "@/A" is a file in it, and "@-kept"
    // becomes a path ending in inst-kept, a file beside it and outside the root.
    const auto expand = [&inst](std::string text) {
      for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, inst);
        // Going on behind the inserted path keeps an "@" in the path itself from being replaced
        // again without end.
        at += inst.size();
      }
      return text;
    };
    std::string log;
    for (const std::string& call : c.calls) log += expand(call) + "\n";
    scratch.Write("calls.log", log);
    // The recorded calls are not carried out: A keeps "alt" on disk, and the checker judges the
    // log and the listing.
    scratch.Write("inst/A", "alt");
    scratch.Write("before.txt", "A\n");
    const auto [status, report] =
        Shell("python3 " + Quoted(kChecker) + " " + Quoted(scratch.Path("calls.log")) + " --root " +
              Quoted(inst) + " --whole A --before " + Quoted(scratch.Path("before.txt")));
    // A "whole: " breach already carries its rule's name; the others get "powercut: " in front
    // here, to match the report.
    const bool whole_rule = std::string_view(c.breach).starts_with("whole: ");
    const std::string breach = !*c.breach   ? ""
                               : whole_rule ? expand(c.breach)
                                            : "powercut: " + expand(c.breach);
    // Only the first breach of the expected rule is compared. For a case without a breach this
    // looks for "powercut: ", and the exit status 0 covers the other rules.
    const std::size_t first = report.find(whole_rule ? "whole: " : "powercut: ");
    if (breach.empty()) {
      EXPECT_EQ(status, 0) << c.what << ":\n" << report;
      EXPECT_EQ(first, std::string::npos) << c.what << ":\n" << report;
    } else {
      EXPECT_EQ(status, 1) << c.what << ":\n" << report;
      // When the rule is not in the report, substr starts at its end and gives "", a plain
      // mismatch; starting at npos would throw. Cutting to the breach's length lets the report go
      // on after it.
      EXPECT_EQ(report.substr(first == std::string::npos ? report.size() : first, breach.size()),
                breach)
          << c.what << ":\n"
          << report;
    }
  }
}

}  // namespace
}  // namespace setup::cli
