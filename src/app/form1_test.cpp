#include "app/form1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/folder_lock.h"
#include "testing/recording_screen.h"
#include "testing/temp_dir.h"

namespace setup::app {
namespace {

using copy::Answer;
using modes::InstallOutcome;
using setup::testing::RecordingScreen;
using setup::testing::TempDir;

struct FormFixture {
  TempDir medium;
  TempDir target;
  RecordingScreen screen;
  TForm1 form{screen, platform::PosixEnvironment()};

  // Patch.Ini has to be written before FormCreate reads it. An empty `patch_ini` writes no file at
  // all, which gives the defaults. Files that only a run needs, such as Update.tab, may be added
  // to the medium afterwards.
  explicit FormFixture(const std::string& patch_ini = "") {
    if (!patch_ini.empty()) medium.Write("Patch.Ini", "[Info]\r\n" + patch_ini);
    screen.Attach(&form.ProgressForm());
    screen.dir_label = target.path();
    form.FormCreate(medium.path());
  }
};

TEST(SourceDirOf, IsTheExecutablesDirectory) {
  EXPECT_EQ(SourceDirOf("/media/cdrom/setup"), "/media/cdrom");
  EXPECT_EQ(SourceDirOf("/setup"), "");
}

// A missing Titel reads ERROR, but a key present without a value stays empty: OEM= gives the
// caption " ERROR" with a leading space. The comparison with Quenda respects case, so quenda
// replaces the footer.
TEST(FormCreate, SetsStatusFooterAndCaption) {
  static const struct {
    const char* patch_ini;
    const char* caption;
    const char* footer;  // nullptr: the built-in footer stays
  } cases[] = {
      {"", "Quenda ERROR", nullptr},
      {"OEM=Quenda\r\nTitel=update\r\n", "Quenda UPDATE", nullptr},
      {"OEM=quenda\r\n", "quenda ERROR", "quenda"},
      {"OEM=\r\n", " ERROR", ""},
      {"Titel=\r\n", "Quenda ", nullptr},
  };
  for (const auto& c : cases) {
    FormFixture f(c.patch_ini);
    EXPECT_EQ(f.screen.statuses(), std::vector<std::string>{std::string(kChooseStatus)});
    EXPECT_EQ(f.screen.caption(), c.caption) << c.patch_ini;
    if (c.footer == nullptr) {
      EXPECT_EQ(f.screen.footer(), "") << c.patch_ini;
    } else {
      EXPECT_EQ(f.screen.footer(), c.footer) << c.patch_ini;
    }
  }
}

// The target is empty, so each mode refuses, and the text of the refusal shows which one ran.
// KS=Ja alone reaches the communication server; with Unix=Ja beside it, it no longer does.
TEST(Button1Click, ChoosesTheModeFromTheReleaseDescription) {
  const std::string server = "An der angegebenen Position wurde keine Quenda-Installation gefunden";
  const std::string comm = "An der angegebenen Position wurde kein Kommunikations-Server gefunden.";
  static const struct {
    const char* patch_ini;
    const std::string* refusal;
  } cases[] = {
      {"", &server},
      {"Unix=Ja\r\nKS=Ja\r\n", &server},  // the Unix workstation refusal reads the same
      {"KS=Ja\r\n", &comm},
      {"Unix=ja\r\nKS=Nein\r\n", &server},
  };
  for (const auto& c : cases) {
    FormFixture f(c.patch_ini);
    EXPECT_EQ(f.form.Button1Click(), InstallOutcome::Refused);
    EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{*c.refusal}) << c.patch_ini;
  }
  // The Unix workstation update sets the caption again, the others do not.
  FormFixture unix_update("Unix=Ja\r\nTitel=neu\r\n");
  // Replaces the caption that FormCreate already set, so that "Quenda NEU" can only come from the
  // run.
  unix_update.screen.SetCaption("changed");
  unix_update.form.Button1Click();
  EXPECT_EQ(unix_update.screen.caption(), "Quenda NEU");
}

TEST(Button1Click, RemovesOneTrailingDelimiterFromDirLabel) {
  FormFixture f;
  const std::string target = f.target.path();
  f.screen.dir_label = target + "/";
  f.form.Button1Click();
  EXPECT_EQ(f.screen.dir_label, target);
  f.form.Button1Click();  // a second press after the refusal
  EXPECT_EQ(f.screen.dir_label, target);
  // The root consists of the delimiter alone and so becomes "", the form SourceDirOf also gives
  // it.
  f.screen.dir_label = "/";
  f.form.Button1Click();
  EXPECT_EQ(f.screen.dir_label, "");
}

// True iff some process waits for a lock on the file or folder `path` (/proc/locks lists a
// waiter with "->" before its kind).
bool SomeoneWaitsForALockOn(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  // The file is listed as major:minor:inode followed by a space. The colon and the space delimit
  // the number, so that inode 123 does not match 91234.
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

// While another run holds the installation, OK waits, and the status line says for whom.
TEST(Button1Click, WaitsForAnotherRunIntoTheInstallationAndSaysForWhom) {
  FormFixture f;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The other run: it holds the installation until this one waits for it.
    platform::RunState run(platform::PosixEnvironment());
    const platform::FolderLock held(run, f.target.path());
    (void)!::write(ready[1], "r", 1);
    // Bounded, so that a run that does not wait fails this test instead of hanging it.
    for (int i = 0; i < 20000 && !SomeoneWaitsForALockOn(f.target.path()); ++i) ::usleep(1000);
    ::_exit(held.held() && SomeoneWaitsForALockOn(f.target.path()) ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  f.form.Button1Click();  // refused afterwards: the folder is no installation
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string>& statuses = f.screen.statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "Warte auf das Ende des Laufs von Prozess " + std::to_string(other) +
                          ", der diese Installation gerade ändert"),
            statuses.end())
      << ::testing::PrintToString(statuses);
}

TEST(Button1Click, AFailedWriteIsShownAndTheWindowStays) {
  FormFixture f;
  // Without write permission the update of Server.ini fails with EACCES, while the other files let
  // the target pass as an installation. The empty Update.tab leaves nothing to copy.
  f.target.Write("Server.ini", "[Server]\r\nPfad=x\r\n");
  ::chmod(f.target.Path("Server.ini").c_str(), 0444);
  f.target.Write("Historie", "");
  f.target.Write("ZEXEC32.EXE", "");
  f.medium.Write("Update.tab", "");
  EXPECT_EQ(f.form.Button1Click(), InstallOutcome::Failed);
  // The error comes second because the closing message is already shown when the write fails.
  // Historie stays empty, so the failed run leaves no entry.
  EXPECT_EQ(f.screen.MessageTexts(),
            (std::vector<std::string>{"Quenda-Update Installation beendet!",
                                      f.target.Path("Server.ini") + ": " + std::strerror(EACCES)}));
  EXPECT_EQ(f.target.Read("Historie"), "");
  EXPECT_EQ(f.screen.end_requests(), 0);
  // The flag must be cleared after a failure too, or each later OK would return at once.
  EXPECT_FALSE(f.form.Installing());
}

TEST(Button1Click, NoSecondInstallationStartsWhileOneRuns) {
  FormFixture f;
  f.target.Write("Server.ini", "[Server]\r\nPfad=x\r\n");
  f.target.Write("Historie", "");
  f.target.Write("ZEXEC32.EXE", "");
  f.medium.Write("Update.tab", "A.TXT\r\n");
  f.medium.Write("A.TXT", "a");
  // Starts with a value other than the expected one, so the test also fails if the hook never
  // runs.
  std::optional<InstallOutcome> nested = InstallOutcome::Completed;
  // Presses the buttons from inside the running installation, at the first delivery only. The
  // nested OK returns nothing and Hilfe shows no box, so the cancel question is the only message
  // these three presses add.
  f.screen.on_deliver = [&f, &nested](int delivery) {
    if (delivery != 1) return;
    nested = f.form.Button1Click();
    f.form.HilfeButtonClick();
    f.form.Button2Click();  // Abbruch asks the cancel question; the answer is No
  };
  // The answer must be queued before the run starts, since the question is asked within it. No
  // lets the run go on to Completed.
  f.screen.AnswerQuestions({Answer::No});
  EXPECT_EQ(f.form.Button1Click(), InstallOutcome::Completed);
  EXPECT_EQ(nested, std::nullopt);
  EXPECT_EQ(f.screen.MessageTexts(),
            (std::vector<std::string>{"Möchten Sie die Installation abbrechen ?",
                                      "Quenda-Update Installation beendet!"}));
}

TEST(Button2Click, EndsTheProgramWhenNothingRuns) {
  FormFixture f;
  f.form.Button2Click();
  EXPECT_EQ(f.screen.end_requests(), 1);
  EXPECT_TRUE(f.screen.messages().empty());
}

// A missing key reads ERROR, which is neither Ja nor Nein, so the version box needs both keys set
// to Nein exactly. The two Ja boxes are independent: with both keys set they appear one after the
// other, KS first.
TEST(HilfeButtonClick, TellsWhatTheMediumInstalls) {
  const std::string version =
      "Hiermit aktualisieren Sie Quenda auf folgende Version:\r"
      "   CD-Stand    :  ERROR\r"
      "   Applikation :  RW\r"
      "   Release     :  5\r"
      "   Patch        :  2\r"
      "   Update      :  Wartung ";
  const std::string comm = "Hiermit aktualisieren Sie den Kommunikations-Server mit Wartung";
  const std::string unix_ws = "Hiermit aktualisieren Sie die Unix Workstation mit Wartung";
  static const struct {
    const char* keys;
    std::vector<std::string> boxes;
  } cases[] = {
      {"KS=Nein\r\nUnix=Nein\r\n", {version}},
      {"KS=Ja\r\n", {comm}},
      {"Unix=Ja\r\nKS=Nein\r\n", {unix_ws}},
      {"KS=Ja\r\nUnix=Ja\r\n", {comm, unix_ws}},
      {"KS=Nein\r\n", {}},  // Unix reads "ERROR"
      {"KS=nein\r\nUnix=Nein\r\n", {}},
  };
  for (const auto& c : cases) {
    FormFixture f(std::string("Release=5\r\nPatch=2\r\nText=Wartung\r\nAPPL=rw\r\n") + c.keys);
    f.form.HilfeButtonClick();
    EXPECT_EQ(f.screen.MessageTexts(), c.boxes) << c.keys;
    for (const auto& message : f.screen.messages()) {
      EXPECT_EQ(message.kind, copy::MessageKind::Information);
    }
  }
  // Without Patch.Ini both keys read ERROR, so no box matches.
  FormFixture none;
  none.form.HilfeButtonClick();
  EXPECT_TRUE(none.screen.messages().empty());
}

}  // namespace
}  // namespace setup::app
