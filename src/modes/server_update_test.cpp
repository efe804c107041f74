#include "modes/server_update.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <sstream>

#include "copy/forwarding_installation.h"
#include "modes/server_completion.h"
#include "testing/mode_fixture.h"
#include "testing/recording_installation.h"
#include "testing/table_line.h"

namespace setup::modes {
namespace {

using setup::testing::ModeFixture;

// The cut falls at the second full stop wherever it stands: "5..3" is cut at index 2 and keeps its
// first stop. The long case, with 300 digits on either side, shows that the text is handled as
// text, neither read as a number nor shortened.
TEST(VersionPrefix, KeepsTheTextBeforeTheSecondFullStop) {
  static const struct {
    std::string text;
    std::string prefix;
  } cases[] = {
      {"5.10.03", "5.10"},
      {"5.10", "5.10"},
      {"2003", "2003"},
      {"5..3", "5."},
      {"5.1.", "5.1"},
      {"5.", "5."},
      {".5.3", ".5"},
      {"", ""},
      {std::string(300, '7') + ".1." + std::string(300, '9'), std::string(300, '7') + ".1"},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionPrefix(c.text), c.prefix) << c.text;
}

// The zero goes before any result below ten, the sign included: -5 counts up to -4 and becomes
// "0-4". INT32_MAX has to become 2147483648, so the addition must be done in a type wider than 32
// bits.
TEST(NextClientLevel, CountsUpWithALeadingZeroBelowTen) {
  static const struct {
    std::int32_t stored;
    const char* next;
  } cases[] = {{0, "01"},   {8, "09"},  {9, "10"},   {10, "11"},
               {99, "100"}, {-1, "00"}, {-5, "0-4"}, {INT32_MAX, "2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(NextClientLevel(c.stored), c.next) << c.stored;
}

// The whole Datum must be the beginning of CD-VERSION, compared as text. "5.10" begins "5.10.02"
// and passes, whereas "5.10.03" does not. The shortened level serves the message alone: "5.10.03"
// is named as "5.10.X".
TEST(InstallServer, CdLevelCheckAppliesToUpdatesOnly) {
  static const struct {
    const char* titel;
    const char* datum;
    const char* cd_version;   // nullptr: key absent
    const char* refused_for;  // nullptr: passes; else the level the refusal names before ".X"
  } cases[] = {
      {"UPDATE", "5.10", "5.10.02", nullptr},
      {"UPDATE", "5.10.03", "5.10.02", "5.10"},
      {"UPDATE", "5.10.03", "5.10", "5.10"},    // installed level shorter than Datum
      {"UPDATE", "10.02", "5.10.02", "10.02"},  // inside the installed level, not at its start
      {"UPDATE", "", "5.10.02", nullptr},
      {"UPDATE", "ERROR", nullptr, nullptr},  // both missing read "ERROR"
      {"UPDATE", "5.1", "5.10", nullptr},     // a prefix, not a version comparison
      {"VOLL", "5.10.03", "4.0", nullptr},
  };
  for (const auto& c : cases) {
    ModeFixture f;
    f.info.Titel = c.titel;
    f.info.Datum = c.datum;
    // A null cd_version adds no line at all, so the key is absent rather than empty.
    f.ServerInstallation(c.cd_version ? std::string("CD-VERSION=") + c.cd_version + "\r\n" : "");
    const InstallOutcome outcome = InstallServer(f.installation());
    EXPECT_EQ(outcome, c.refused_for ? InstallOutcome::Refused : InstallOutcome::Completed)
        << c.titel << " " << c.datum;
    if (c.refused_for) {
      EXPECT_EQ(f.screen.MessageTexts(),
                std::vector<std::string>{
                    std::string("der Update paßt nicht zur installierten Version\rauf dem Rechner "
                                "ist ") +
                    c.cd_version + "\r- die Diskette ist für" + c.refused_for + ".X"})
          << c.datum;
      // The refusal comes before the progress display is first shown.
      EXPECT_TRUE(f.screen.progress_shown().empty());
    }
  }
}

// UnixHistorie takes the name Historie only where that name is free; an existing Historie keeps
// its text and receives the new line.
TEST(InstallServer, MovesTheUnixHistoryWithoutReplacingOne) {
  ModeFixture only_unix;
  only_unix.ServerInstallation();
  // With no Historie in LOG the rename has a free name to move to.
  std::remove(only_unix.target.Path("LOG/Historie").c_str());
  only_unix.target.Write("LOG/UnixHistorie", "unix\r\n");
  EXPECT_EQ(InstallServer(only_unix.installation()), InstallOutcome::Completed);
  // The listing holds one name, so the file was renamed and not copied. The new line below follows
  // the Unix text, which means the rename comes before the history is written.
  EXPECT_EQ(only_unix.target.List("LOG"), "Historie");
  EXPECT_EQ(only_unix.target.Read("LOG/Historie"),
            "unix\r\nAnpassung von ERROR.ERROR ERROR am 15.12.2026\r\n");
  EXPECT_EQ(only_unix.screen.MessageTexts(),
            std::vector<std::string>{"Quenda-Update Installation beendet!"});

  ModeFixture both;
  both.ServerInstallation();
  both.target.Write("LOG/Historie", "server\r\n");
  both.target.Write("LOG/UnixHistorie", "unix\r\n");
  EXPECT_EQ(InstallServer(both.installation()), InstallOutcome::Completed);
  EXPECT_EQ(both.target.Read("LOG/UnixHistorie"), "unix\r\n");
  EXPECT_EQ(both.target.Read("LOG/Historie"),
            "server\r\nAnpassung von ERROR.ERROR ERROR am 15.12.2026\r\n");
  // No word about the UnixHistorie that stays: only the completion message.
  EXPECT_EQ(both.screen.MessageTexts(),
            std::vector<std::string>{"Quenda-Update Installation beendet!"});
}

// Server.ini is copied to the workstation directory when QM80UPD or KVMODUL is exactly "Ja", the
// target has no ZEXEC32.EXE, and no Server.ini is there yet. Small "ja" does not count.
TEST(InstallServer, WorkstationGetsTheSettingsAsTheyWereAndOnlyOnce) {
  // The settings before the completion adds Installations-Datum. Finding this text in the copy
  // proves that it was taken before Server.ini was changed.
  const char* const before_update = "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\n";
  const struct {
    const char* qm80upd;
    const char* kvmodul;
    bool runtime_in_target;
    bool workstation_has_one;
    const char* workstation_ini;  // nullptr: none there afterwards
  } cases[] = {
      {"Ja", "Nein", false, false, before_update}, {"Nein", "Ja", false, false, before_update},
      {"Ja", "Ja", false, true, "eigene"},         {"Ja", "Ja", true, false, nullptr},
      {"Nein", "Nein", false, false, nullptr},     {"ja", "ja", false, false, nullptr},
  };
  for (const auto& c : cases) {
    ModeFixture f;
    f.info.QM80UPD = c.qm80upd;
    f.info.KVMODUL = c.kvmodul;
    f.ServerInstallation();
    // A runtime in the target itself makes the workstation copy unnecessary, so most cases take it
    // away.
    if (!c.runtime_in_target) std::remove(f.target.Path("ZEXEC32.EXE").c_str());
    f.target.MakeDir("CLIENT/WORKSTATION");
    if (c.workstation_has_one) f.target.Write("CLIENT/WORKSTATION/Server.ini", "eigene");
    InstallServer(f.installation());
    if (c.workstation_ini == nullptr) {
      EXPECT_EQ(f.target.List("CLIENT/WORKSTATION"), "") << c.qm80upd << " " << c.kvmodul;
    } else {
      EXPECT_EQ(f.target.Read("CLIENT/WORKSTATION/Server.ini"), c.workstation_ini)
          << c.qm80upd << " " << c.kvmodul;
    }
  }
}

// With DB set to "Ja", a file TYRA/INTERFAC in the target stops the update. A directory of that
// name does not, as the second half shows.
TEST(InstallServer, DatabaseOnlyUpdateIsRefusedWhereTheInterfaceFileIs) {
  ModeFixture file;
  file.info.DB = "Ja";
  file.ServerInstallation();
  file.target.Write("TYRA/INTERFAC", "x");
  EXPECT_EQ(InstallServer(file.installation()), InstallOutcome::Refused);
  EXPECT_EQ(file.screen.MessageTexts(),
            std::vector<std::string>{"Dieser Update ist nur für Datenbanken erforderlich."});
  // The refusal is shown as information, not as an error.
  EXPECT_EQ(file.screen.messages()[0].kind, copy::MessageKind::Information);

  ModeFixture directory;
  directory.info.DB = "Ja";
  directory.ServerInstallation();
  directory.target.MakeDir("tyra/interfac");
  EXPECT_EQ(InstallServer(directory.installation()), InstallOutcome::Completed);
}

// Pins the order of the changes: the history rename and the workstation copy come first, then the
// table's files, then Server.ini and the history line, and the program start last. Moving the copy
// behind the Server.ini writes would hand the workstation the new date and level.
TEST(InstallServer, EveryChangeGoesThroughTheInstallationInOrder) {
  ModeFixture f;
  f.info.Release = "5";
  f.info.Patch = "2";
  f.info.Text = "Wartung";
  f.info.QM80UPD = "Ja";
  f.ServerInstallation("Clientlevel=04\r\n");
  // Without the runtime in the target, the program start below uses the workstation directory.
  std::remove(f.target.Path("ZEXEC32.EXE").c_str());
  std::remove(f.target.Path("LOG/Historie").c_str());
  f.target.Write("LOG/UnixHistorie", "unix\r\n");
  f.target.MakeDir("CLIENT/WORKSTATION");
  // An older copy in the target's top directory. The table puts MASKE.DAT into FORMS, and this
  // twin is deleted only after the new file has been installed.
  f.target.Write("MASKE.DAT", "twin");
  f.medium.Write("PROG/NEU.DLL", "neu");
  f.medium.Write("MASKE.DAT", "maske");
  f.medium.Write("Update.tab",
                 "PROG\\NEU.DLL\r\n" + setup::testing::TableLine("MASKE.DAT", "FORMS") + "\r\n");
  // The recorder notes each change and passes it on to the real installation, so the files can be
  // checked as well. In its notes T stands for the target and M for the medium.
  setup::testing::RecordingInstallation recorder(f.real, f.target.path(), f.medium.path());
  const Installation installation{f.progress,      recorder, f.medium.path(),
                                  f.target.path(), f.info,   f.start_date};

  EXPECT_EQ(InstallServer(installation), InstallOutcome::Completed);
  // A dash as the old value of Installations-Datum means that the key was not there before;
  // Clientlevel goes from 04 to 05.
  EXPECT_EQ(recorder.changes(),
            (std::vector<std::string>{
                "rename T/LOG/UnixHistorie -> T/LOG/Historie",
                "copy T/Server.ini -> T/CLIENT/WORKSTATION/Server.ini",
                "mkdir T/PROG",
                "install M/PROG/NEU.DLL -> T/PROG/NEU.DLL",
                "mkdir T/FORMS",
                "install M/MASKE.DAT -> T/FORMS/MASKE.DAT",
                "delete T/MASKE.DAT",
                "write T/Server.ini [Installation] Installations-Datum: - -> 15.12.2026",
                "write T/Server.ini [Installation] Clientlevel: 04 -> 05",
                "append T/LOG/Historie: Anpassung von 5.2 Wartung am 15.12.2026",
                "start T/CLIENT/WORKSTATION/ZEXEC32.exe -e T/LOG/qm80upd.err -x -b -c acuwconf "
                "QM80UPD in T/CLIENT/WORKSTATION",
            }));
  // And each was carried out.
  EXPECT_EQ(f.target.List(), "CLIENT FORMS LOG PROG Server.ini");
  // The content comes from the medium, not from the deleted twin.
  EXPECT_EQ(f.target.Read("FORMS/MASKE.DAT"), "maske");
  EXPECT_EQ(f.target.Read("LOG/Historie"), "unix\r\nAnpassung von 5.2 Wartung am 15.12.2026\r\n");
}

// A full completion: level 09 becomes 10, and one closing message carries the notice about the
// running update because follow-up programs are due.
TEST(CompleteServerUpdate, RecordsTheUpdateAndStartsTheFollowUpPrograms) {
  ModeFixture f;
  f.info.Release = "5";
  f.info.Patch = "2";
  f.info.Text = "Größeres Update";
  f.info.QM80UPD = "Ja";
  f.info.KVMODUL = "Ja";
  f.info.APPL = "RW";
  f.info.CR = "Ja";
  f.info.Titel = "OMRIK";
  f.ServerInstallation("Clientlevel=09\r\n");
  f.target.MakeDir("Reports");
  EXPECT_EQ(InstallServer(f.installation()), InstallOutcome::Completed);

  EXPECT_EQ(f.target.Read("Server.ini"),
            "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\nClientlevel=10\r\n"
            "Installations-Datum=15.12.2026\r\n");
  // The history holds one byte per character, F6 for ö and DF for ß. The literal is split after DF
  // because the following "e" would otherwise be read as another hex digit.
  EXPECT_EQ(f.target.Read("LOG/Historie"),
            "Anpassung von 5.2 Gr\xF6\xDF"
            "eres Update am 15.12.2026\r\n");
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{
                "Quenda-Update Installation beendet!\r"
                "Ihr System wird nun aktualisiert. Dieser Vorgang kann einige Minuten dauern.\r"
                "Während der Aktualisierung sollte niemand in Quenda angemeldet sein."});
  // Server.Ini is announced twice, once for the date and once for the client level. The three
  // KVMODUL starts share a single status line.
  EXPECT_EQ(f.screen.statuses(),
            (std::vector<std::string>{"0 Dateien wurden kopiert!", "Server.Ini wird aktualisiert",
                                      "Server.Ini wird aktualisiert", "Historie wird aktualisiert",
                                      " Stammdaten-Update wird gestartet!",
                                      " Update-Menü Dateien wird gestartet!",
                                      " Reports werden entpackt!"}));
  const std::string t = f.target.path();
  std::vector<std::string> programs;
  for (const auto& start : f.screen.starts()) {
    // Keeps only the program and its last argument. A start without arguments is told apart first,
    // because back() on an empty vector is undefined.
    programs.push_back(start.program + (start.args.empty() ? "" : " " + start.args.back()));
  }
  EXPECT_EQ(programs, (std::vector<std::string>{t + "/ZEXEC32.exe QM80UPD", t + "/ZEXEC32 FB",
                                                t + "/ZEXEC32 AB", t + "/ZEXEC32 KR",
                                                t + "/Reports/oReports.exe"}));
  EXPECT_EQ(f.screen.end_requests(), 1);
}

// An installation that changes directory as the one it wraps, and leaves errno as its own
// calls after that leave it.
class ChangesErrnoAfterChangingDirectory : public copy::ForwardingInstallation {
 public:
  using ForwardingInstallation::ForwardingInstallation;
  platform::Result ChangeDirectory(std::string_view dir) override {
    const platform::Result changed = ForwardingInstallation::ChangeDirectory(dir);
    errno = EINTR;
    return changed;
  }
};

TEST(CompleteServerUpdate, AReportsFolderThatCannotBeEnteredStopsTheRunWithItsReason) {
  static const struct {
    const char* name;
    bool file;  // Reports is a file, else missing
    int error;
  } cases[] = {{"missing", false, ENOENT}, {"a file", true, ENOTDIR}};
  for (const auto& c : cases) {
    ModeFixture f;
    f.info.CR = "Ja";
    f.ServerInstallation();
    if (c.file) f.target.Write("Reports", "");
    ChangesErrnoAfterChangingDirectory files(f.real);
    const Installation installation{f.progress,      files,  f.medium.path(),
                                    f.target.path(), f.info, f.start_date};
    try {
      InstallServer(installation);
      ADD_FAILURE() << c.name << ": the update went on";
    } catch (const platform::IoError& error) {
      EXPECT_EQ(error.code(), c.error) << c.name << ": " << error.what();
      EXPECT_EQ(error.path(), f.target.Path("Reports")) << c.name;
    }
    EXPECT_TRUE(f.screen.starts().empty()) << c.name;
  }
}

// The program and its working directory move to CLIENT/WORKSTATION, but the error log stays in the
// target's LOG. The test puts no runtime there, so the directory's existence is enough for the
// choice.
TEST(CompleteServerUpdate, RuntimeInTheWorkstationDirectory) {
  ModeFixture f;
  f.info.KVMODUL = "Ja";
  f.info.APPL = "XY";
  f.ServerInstallation();
  std::remove(f.target.Path("ZEXEC32.EXE").c_str());
  f.target.MakeDir("CLIENT/WORKSTATION");
  EXPECT_EQ(InstallServer(f.installation()), InstallOutcome::Completed);

  const std::string t = f.target.path();
  // Must stop the test on a mismatch, as the next line takes element 0.
  ASSERT_EQ(f.screen.starts().size(), 1u);
  const copy::ProgramStart& start = f.screen.starts()[0];
  EXPECT_EQ(start.program, t + "/CLIENT/WORKSTATION/ZEXEC32");
  EXPECT_EQ(start.args, (std::vector<std::string>{"-e", t + "/LOG/kvmodul.err", "-x", "-b", "-c",
                                                  "acuwconf", "kvmodul", "XY"}));
  EXPECT_EQ(start.cwd, t + "/CLIENT/WORKSTATION");
}

// APPL is split at blanks and tabs, and a run of them counts as one break. An empty APPL adds no
// argument, not an empty one, so "kvmodul" is then the last.
TEST(CompleteServerUpdate, TheWordsOfApplAreSeparateArguments) {
  static const struct {
    const char* appl;
    std::vector<std::string> words;  // the arguments after "kvmodul"
  } cases[] = {
      {"XY", {"XY"}},
      {"RW X", {"RW", "X"}},
      {"", {}},
      {"A  B\tC ", {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    ModeFixture f;
    f.info.KVMODUL = "Ja";
    f.info.APPL = c.appl;
    f.ServerInstallation();
    EXPECT_EQ(InstallServer(f.installation()), InstallOutcome::Completed);
    std::vector<std::string> args{
        "-e", f.target.Path("LOG/kvmodul.err"), "-x", "-b", "-c", "acuwconf", "kvmodul"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ASSERT_EQ(f.screen.starts().size(), 1u) << c.appl;
    EXPECT_EQ(f.screen.starts()[0].args, args) << c.appl;
  }
}

// The comparison with "Nein" is exact: "nein" and an empty value still raise 04 to 05.
TEST(CompleteServerUpdate, OnlyClientNeinLeavesTheLevelAlone) {
  static const struct {
    const char* client;
    const char* clientlevel;  // as written back
  } cases[] = {{"Nein", "04"}, {"nein", "05"}, {"Ja", "05"}, {"", "05"}};
  for (const auto& c : cases) {
    ModeFixture f;
    f.info.Client = c.client;
    f.ServerInstallation("Clientlevel=04\r\n");
    EXPECT_EQ(InstallServer(f.installation()), InstallOutcome::Completed);
    // The line end belongs to the search text, so a longer value beginning with the same digits
    // would not match.
    EXPECT_NE(
        f.target.Read("Server.ini").find(std::string("Clientlevel=") + c.clientlevel + "\r\n"),
        std::string::npos)
        << c.client;
    // Skipping the level also drops its status line, leaving one Server.Ini status instead of two.
    const bool skipped = std::string(c.clientlevel) == "04";
    std::vector<std::string> statuses{"0 Dateien wurden kopiert!", "Server.Ini wird aktualisiert"};
    if (!skipped) statuses.push_back("Server.Ini wird aktualisiert");
    statuses.push_back("Historie wird aktualisiert");
    EXPECT_EQ(f.screen.statuses(), statuses) << c.client;
    EXPECT_EQ(f.screen.MessageTexts(),
              std::vector<std::string>{"Quenda-Update Installation beendet!"});
  }
}

// LOG/Historie takes precedence. The Historie in the target directory gets the line only when LOG
// has none, and stays unchanged when both exist.
TEST(CompleteServerUpdate, WritesTheHistoryInLogWhenItIsThere) {
  const std::string line = "Anpassung von ERROR.ERROR ERROR am 15.12.2026\r\n";
  const struct {
    const char* log_before;     // LOG\Historie; nullptr: none
    const char* target_before;  // Historie in TargetDir; nullptr: none
    std::string log_after;
    std::string target_after;
  } cases[] = {
      {"log\r\n", nullptr, "log\r\n" + line, ""},
      {nullptr, "alt\r\n", "", "alt\r\n" + line},
      {"log\r\n", "alt\r\n", "log\r\n" + line, "alt\r\n"},
  };
  for (const auto& c : cases) {
    ModeFixture f;
    f.ServerInstallation();
    std::remove(f.target.Path("LOG/Historie").c_str());
    if (c.log_before) f.target.Write("LOG/Historie", c.log_before);
    if (c.target_before) f.target.Write("Historie", c.target_before);
    EXPECT_EQ(InstallServer(f.installation()), InstallOutcome::Completed);
    if (c.log_before) {
      EXPECT_EQ(f.target.Read("LOG/Historie"), c.log_after);
    }
    if (c.target_before) {
      EXPECT_EQ(f.target.Read("Historie"), c.target_after);
    }
  }
}

TEST(CompleteServerUpdate, RunsAtTheSameTimeLoseNoClientLevelAndNoHistoryLine) {
  constexpr int kProcesses = 8;
  constexpr int kUpdatesEach = 10;
  ModeFixture f;
  f.ServerInstallation("Clientlevel=00\r\n");
  f.target.Write("LOG/Historie", "alt\r\n\x1A");

  // Each process runs its updates as soon as the pipe closes, so all of them start together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char byte;
      (void)!::read(go[0], &byte, 1);
      int failures = 0;
      for (int u = 0; u < kUpdatesEach; ++u) {
        setup::testing::RecordingScreen screen;
        copy::TProgressForm progress(screen);
        screen.Attach(&progress);
        progress.FormCreate();
        copy::RealInstallation real(progress, platform::PosixEnvironment());
        const Installation installation{progress,        real,   f.medium.path(),
                                        f.target.path(), f.info, "Lauf " + std::to_string(p)};
        try {
          if (InstallServer(installation) != InstallOutcome::Completed) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run failed";
  }

  const std::string server_ini = f.target.Read("Server.ini");
  EXPECT_NE(server_ini.find("Clientlevel=" + std::to_string(kProcesses * kUpdatesEach) + "\r\n"),
            std::string::npos)
      << server_ini;
  std::map<std::string, int> lines;
  std::istringstream history(f.target.Read("LOG/Historie"));
  for (std::string line; std::getline(history, line);) ++lines[line];
  std::map<std::string, int> expected{{"alt\r", 1}};
  for (int p = 0; p < kProcesses; ++p) {
    expected["Anpassung von ERROR.ERROR ERROR am Lauf " + std::to_string(p) + "\r"] = kUpdatesEach;
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(f.target.List(), "LOG Server.ini ZEXEC32.EXE");
  EXPECT_EQ(f.target.List("LOG"), "Historie");
}

}  // namespace
}  // namespace setup::modes
