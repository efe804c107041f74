#include "table/table_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "copy/forwarding_installation.h"
#include "copy/real_installation.h"
#include "platform/folder_index.h"
#include "platform/run_state.h"
#include "testing/recording_screen.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"

namespace setup::table {
namespace {

using copy::Answer;
using setup::testing::RecordingScreen;
using setup::testing::TableLine;
using setup::testing::TempDir;

// A medium and an installation (the folder "inst" of a scratch directory, so that anything
// written beside it would show), with the progress window and the fake screen.
struct TableFixture {
  TempDir medium;
  TempDir scratch;
  RecordingScreen screen;
  copy::TProgressForm progress{screen};
  copy::RealInstallation real{progress, platform::PosixEnvironment()};
  TableRun run;

  explicit TableFixture(InstallMode mode, std::string edition = "32-Bit") {
    scratch.MakeDir("inst");
    screen.Attach(&progress);
    progress.FormCreate();
    run.mode = mode;
    run.source_dir = medium.path();
    run.target_dir = scratch.Path("inst");
    run.installed_edition = std::move(edition);
  }

  void Table(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    medium.Write("UPDATE.TAB", bytes);
  }

  TableOutcome Run() { return ProcessUpdateTable(progress, real, run); }

  std::string Inst(std::string_view relative) const {
    return scratch.Read("inst/" + std::string(relative));
  }
  // Every file below the installation, and every empty folder with a trailing "/", sorted.
  std::string Tree() const {
    namespace fs = std::filesystem;
    const fs::path root = scratch.Path("inst");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string relative = entry.path().lexically_relative(root).string();
      if (!entry.is_directory()) {
        names.insert(relative);
      } else if (fs::is_empty(entry.path())) {
        names.insert(relative + "/");
      }
    }
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
  }
};

// Notes in `log` when the table scope opens and finishes, and each file placed in between.
class ScopeLog : public copy::ForwardingInstallation {
 public:
  ScopeLog(copy::TargetInstallation& inner, std::vector<std::string>& log)
      : ForwardingInstallation(inner), log_(log) {}

  std::unique_ptr<copy::TableScope> OpenTableScope() override {
    log_.push_back("open");
    return std::make_unique<Scope>(ForwardingInstallation::OpenTableScope(), log_);
  }
  platform::Result Apply(const copy::Change& change) override {
    if (change.kind == copy::Change::Kind::PlaceFile) {
      log_.push_back(change.path.substr(change.path.rfind('/') + 1));
    }
    return ForwardingInstallation::Apply(change);
  }

 private:
  class Scope : public copy::TableScope {
   public:
    Scope(std::unique_ptr<copy::TableScope> inner, std::vector<std::string>& log)
        : inner_(std::move(inner)), log_(log) {}
    void Finish() override {
      inner_->Finish();
      log_.push_back("finish");
    }

   private:
    std::unique_ptr<copy::TableScope> inner_;
    std::vector<std::string>& log_;
  };

  std::vector<std::string>& log_;
};

// The table loop says what to change; the installation it is given decides how, in a scope
// opened before the first line and finished after the last.
TEST(TableLoop, RunsTheTableInTheInstallationsScope) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("A.TXT", "a");
  f.medium.Write("B.TXT", "b");
  f.Table({"A.TXT", "B.TXT"});
  std::vector<std::string> log;
  ScopeLog installation(f.real, log);
  EXPECT_EQ(ProcessUpdateTable(f.progress, installation, f.run), TableOutcome::Finished);
  EXPECT_EQ(log, (std::vector<std::string>{"open", "A.TXT", "B.TXT", "finish"}));
  EXPECT_EQ(f.Tree(), "A.TXT B.TXT");
}

TEST(ServerTable, InstallsEveryKindOfEntry) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("HILFE.TXT", "hilfe");
  f.medium.Write("PROG/NEU.DLL", "neu");
  f.medium.Write("MASKE.DAT", "maske");
  f.medium.Write("DRUCK32.DLL", "druck");
  f.scratch.Write("inst/MASKE.DAT", "old twin");
  f.Table({
      "; Kommentar", "", "   \t", "HILFE.TXT", "PROG\\NEU.DLL", TableLine("MASKE.DAT", "FORMS"),
      TableLine("DRUCK32.DLL", "BIN", "DRUCK.DLL"), std::string(40, 'X'),  // kind none
      std::string(100, 'Y'),                                               // kind none
  });

  EXPECT_EQ(f.Run(), TableOutcome::Finished);
  EXPECT_EQ(f.run.copied_count, 4);
  EXPECT_TRUE(f.screen.messages().empty());
  // The twin of MASKE.DAT is gone.
  EXPECT_EQ(f.Tree(), "BIN/DRUCK.DLL FORMS/MASKE.DAT HILFE.TXT PROG/NEU.DLL");
  EXPECT_EQ(f.Inst("HILFE.TXT"), "hilfe");
  EXPECT_EQ(f.Inst("PROG/NEU.DLL"), "neu");
  EXPECT_EQ(f.Inst("FORMS/MASKE.DAT"), "maske");
  EXPECT_EQ(f.Inst("BIN/DRUCK.DLL"), "druck");
  EXPECT_EQ(f.progress.Cancelled(), 0);
}

TEST(ServerTable, ResolvesVariantsAgainstTheInstallation) {
  static const struct {
    const char* directory;
    bool split;
    bool oracle;
    const char* edition;
    const char* installed_as;  // nullptr: skipped
  } cases[] = {
      {"Root32", false, false, "32-Bit", "DRUCK.DLL"},
      {"Root32", false, false, "16-Bit", nullptr},
      {"Root16", false, false, "ERROR", "Root16/DRUCK.DLL"},
      {"Root16", true, false, "", "16Bit/DRUCK.DLL"},
      {"Root32", true, false, "16-Bit", "32bit/DRUCK.DLL"},
      {"oracle", false, true, "32-Bit", "32bit/DRUCK.DLL"},
      {"oracle", false, false, "32-Bit", nullptr},
      {"Orasql", false, true, "32-Bit", "RAREZAZA/DRUCK.DLL"},
  };
  for (const auto& c : cases) {
    TableFixture f(InstallMode::Server, c.edition);
    f.scratch.MakeDir("inst/32bit");
    if (c.split) f.scratch.Write("inst/32bit/QXBASE.DLL", "x");
    if (c.oracle) f.scratch.Write("inst/32bit/ORAKX.DLL", "x");
    f.medium.Write("DRUCK32.DLL", "druck");
    f.Table({TableLine("DRUCK32.DLL", c.directory, "DRUCK.DLL")});
    EXPECT_EQ(f.Run(), TableOutcome::Finished) << c.directory << " " << c.edition;
    EXPECT_EQ(f.run.copied_count, c.installed_as ? 1 : 0) << c.directory << " " << c.edition;
    if (c.installed_as != nullptr) {
      EXPECT_EQ(f.Inst(c.installed_as), "druck") << c.directory << " " << c.edition;
    }
    EXPECT_TRUE(f.screen.messages().empty());
  }
}

TEST(ServerTable, ALaterEntrySeesEveryFileInstalledBeforeIt) {
  // The markers of the variants and the twin of a subdirectory entry are installed by the same
  // run, a few lines earlier.
  TableFixture f(InstallMode::Server, "32-Bit");
  for (const char* name : {"QXBASE.DLL", "ORAKX.DLL", "DRUCK32.DLL", "ORAZUGR.DLL", "HILFE.TXT"}) {
    f.medium.Write(name, name);
  }
  f.Table({TableLine("QXBASE.DLL", "32Bit"), TableLine("ORAKX.DLL", "32Bit"),
           TableLine("DRUCK32.DLL", "Root32", "DRUCK.DLL"),
           TableLine("ORAZUGR.DLL", "Oracle", "ZUGRIFF.DLL"), "HILFE.TXT",
           TableLine("HILFE.TXT", "DOKU")});
  EXPECT_EQ(f.Run(), TableOutcome::Finished);
  EXPECT_EQ(f.Tree(),
            "32Bit/DRUCK.DLL 32Bit/ORAKX.DLL 32Bit/QXBASE.DLL 32Bit/ZUGRIFF.DLL DOKU/HILFE.TXT");
  EXPECT_EQ(f.Inst("32Bit/DRUCK.DLL"), "DRUCK32.DLL");
  EXPECT_EQ(f.run.copied_count, 6);
  EXPECT_TRUE(f.screen.messages().empty());
}

const char* ModeName(InstallMode mode) {
  switch (mode) {
    case InstallMode::Server:
      return "server";
    case InstallMode::UnixWorkstation:
      return "Unix workstation";
    case InstallMode::CommServer:
      return "communications server";
  }
  return "?";
}

constexpr InstallMode kModes[] = {InstallMode::Server, InstallMode::UnixWorkstation,
                                  InstallMode::CommServer};

TEST(TableLoops, DifferBetweenTheModes) {
  static const struct {
    const char* what;
    std::string line;
    bool twin;  // TWIN.DAT lies in the installation before the run
    const char* server;
    const char* unix_workstation;
    const char* comm_server;
  } cases[] = {
      {"plain entry of 25 characters", "PLAIN_ENTRY_OF_25_CHARS.X", false,
       "PLAIN_ENTRY_OF_25_CHARS.X", "PLAIN_ENTRY_OF_25_CHARS.X", ""},
      {"subdirectory entry with a twin", TableLine("TWIN.DAT", "FORMS"), true, "FORMS/TWIN.DAT",
       "FORMS/TWIN.DAT TWIN.DAT", "FORMS/TWIN.DAT"},
      {"subdirectory entry whose name holds a blank", TableLine("KOM M.DLL", "BIN"), false,
       "BIN/KOM M.DLL", "BIN/KOM M.DLL", "BIN/KOMM.DLL"},
      {"three-column entry with blanks", TableLine("KOM M.DLL", "B IN", "Z IEL"), false,
       "B IN/Z IEL", "B IN/Z IEL", "BIN/ZIEL"},
      {"Root16 entry", TableLine("TWIN.DAT", "Root16", "R.DAT"), false, "R.DAT", "Root16/R.DAT",
       "R.DAT"},
      {"Oracle entry without the library", TableLine("TWIN.DAT", "Oracle", "O.DAT"), false, "",
       "Oracle/O.DAT", "Oracle/O.DAT"},
  };
  for (const auto& c : cases) {
    for (InstallMode mode : kModes) {
      TableFixture f(mode, "16-Bit");
      f.medium.Write("PLAIN_ENTRY_OF_25_CHARS.X", "p");
      f.medium.Write("TWIN.DAT", "t");
      f.medium.Write("KOM M.DLL", "with blank");
      f.medium.Write("KOMM.DLL", "without blank");
      if (c.twin) f.scratch.Write("inst/TWIN.DAT", "old");
      f.Table({c.line});
      EXPECT_EQ(f.Run(), TableOutcome::Finished);
      const char* expected = mode == InstallMode::Server            ? c.server
                             : mode == InstallMode::UnixWorkstation ? c.unix_workstation
                                                                    : c.comm_server;
      EXPECT_EQ(f.Tree(), expected) << c.what << ", " << ModeName(mode);
      EXPECT_TRUE(f.screen.messages().empty()) << c.what << ", " << ModeName(mode);
    }
  }
}

TEST(TableLoops, AMissingSourceEndsTheRun) {
  for (InstallMode mode : kModes) {
    TableFixture f(mode);
    f.medium.Write("DA.TXT", "da");
    f.Table({"DA.TXT", TableLine("FEHLT.DAT", "FORMS"), "DA.TXT"});
    EXPECT_EQ(f.Run(), TableOutcome::Cancelled) << ModeName(mode);
    EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{"Die Datei - FEHLT.DAT - fehlt"});
    EXPECT_EQ(f.progress.Cancelled(), 1);
    EXPECT_EQ(f.run.copied_count, 1) << ModeName(mode);
    // The server and Unix workstation updates made the subdirectory before the test.
    EXPECT_EQ(f.Tree(), mode == InstallMode::CommServer ? "DA.TXT" : "DA.TXT FORMS/")
        << ModeName(mode);
  }
}

TEST(TableLoops, ASourceIsNeededEvenForAnEntryThatWouldBeSkipped) {
  TableFixture f(InstallMode::Server, "16-Bit");
  f.Table({TableLine("FEHLT.DLL", "Root32", "X.DLL")});
  EXPECT_EQ(f.Run(), TableOutcome::Cancelled);
  EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{"Die Datei - FEHLT.DLL - fehlt"});
}

TEST(TableLoops, ABlankNameIsReportedAsMissing) {
  TableFixture f(InstallMode::Server);
  f.Table({TableLine("", "FORMS")});
  EXPECT_EQ(f.Run(), TableOutcome::Cancelled);
  EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{"Die Datei -  - fehlt"});
}

TEST(TableLoops, AFailedCopyIsReportedAndKeepsTheTwin) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("TWIN.DAT", "new");
  f.scratch.Write("inst/TWIN.DAT", "old");
  f.scratch.MakeDir("inst/FORMS/TWIN.DAT");  // a folder where the file should go
  f.Table({TableLine("TWIN.DAT", "FORMS"), "TWIN.DAT"});
  f.screen.AnswerQuestions({Answer::Yes});
  EXPECT_EQ(f.Run(), TableOutcome::Cancelled);
  EXPECT_EQ(f.screen.MessageTexts(),
            (std::vector<std::string>{
                "(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(EISDIR),
                "Fehler beim kopieren.Möchten sie die Installation abbrechen ?",
                "Fehler beim kopieren von TWIN.DAT"}));
  EXPECT_EQ(f.Inst("TWIN.DAT"), "old");
  EXPECT_EQ(f.run.copied_count, 0);
}

// An installation whose deletions fail with `error` and that leaves errno as its own later
// calls leave it (ENOENT, as a lookup of an absent name does): the table loop must decide on
// the deletion's reason, not on errno.
class FailingDeletions : public copy::ForwardingInstallation {
 public:
  FailingDeletions(copy::TargetInstallation& inner, int error)
      : ForwardingInstallation(inner), error_(error) {}
  platform::Result Apply(const copy::Change& change) override {
    if (change.kind != copy::Change::Kind::DeleteFile) return ForwardingInstallation::Apply(change);
    errno = ENOENT;
    return platform::Result::Failed(error_);
  }

 private:
  int error_;
};

TEST(TableLoops, ATwinThatCannotBeDeletedStopsTheRunWithTheDeletionsReason) {
  struct Case {
    int error;
    TableOutcome outcome;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      // A twin left in place would be found before the new file.
      {EACCES, TableOutcome::Failed, {"TWIN.DAT: " + std::string(std::strerror(EACCES))}},
      // Removed by someone else meanwhile: gone all the same.
      {ENOENT, TableOutcome::Finished, {}},
  };
  for (const Case& c : cases) {
    TableFixture f(InstallMode::Server);
    f.medium.Write("TWIN.DAT", "new");
    f.scratch.Write("inst/TWIN.DAT", "old");
    f.Table({TableLine("TWIN.DAT", "FORMS")});
    FailingDeletions installation(f.real, c.error);
    EXPECT_EQ(ProcessUpdateTable(f.progress, installation, f.run), c.outcome) << c.error;
    std::vector<std::string> messages = f.screen.MessageTexts();
    // The path of the message is the installation's; only its name is compared.
    for (std::string& text : messages) {
      if (const auto at = text.find(f.scratch.Path("inst/")); at != std::string::npos) {
        text.erase(at, f.scratch.Path("inst/").size());
      }
    }
    EXPECT_EQ(messages, c.messages) << c.error;
    EXPECT_EQ(f.Inst("FORMS/TWIN.DAT"), "new");
    EXPECT_EQ(f.Inst("TWIN.DAT"), "old");
  }
}

// The twin stays also when the run goes on after the failed copy: the folder cannot be made,
// the user answers that the installation goes on, and meanwhile the source has gone.
TEST(TableLoops, AFailedCopyThatTheRunGoesOnFromKeepsTheTwin) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("TWIN.DAT", "new");
  f.medium.Write("NEXT.TXT", "next");
  f.scratch.Write("inst/TWIN.DAT", "old");
  f.scratch.Write("inst/FORMS", "a file where the folder should be");
  f.Table({TableLine("TWIN.DAT", "FORMS"), "NEXT.TXT"});
  f.screen.AnswerQuestions({Answer::No});
  f.screen.on_message = [&f](const RecordingScreen::Message& message) {
    if (message.buttons == copy::Buttons::YesNo) ::unlink(f.medium.Path("TWIN.DAT").c_str());
  };
  EXPECT_EQ(f.Run(), TableOutcome::Finished);
  const std::vector<std::string> texts = f.screen.MessageTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("Fehler beim erstellen des Verzeichnisses ", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1], "Fehler beim Öffnen der Datei " + f.medium.Path("TWIN.DAT"));
  EXPECT_EQ(texts[2], "Fehler beim kopieren von TWIN.DAT");
  EXPECT_EQ(f.Inst("TWIN.DAT"), "old");
  EXPECT_EQ(f.Inst("NEXT.TXT"), "next");
  EXPECT_EQ(f.run.copied_count, 1);
}

TEST(TableLoops, CancellingDuringACopyEndsTheLoopAfterThatEntry) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("GROSS.DAT", std::string(10000, 'g'));
  f.medium.Write("KLEIN.TXT", "k");
  f.scratch.Write("inst/GROSS.DAT", "old");
  f.Table({"GROSS.DAT", "KLEIN.TXT"});
  f.screen.PressAbbrechenAt(3);
  f.screen.AnswerQuestions({Answer::Yes});
  EXPECT_EQ(f.Run(), TableOutcome::Cancelled);
  EXPECT_EQ(f.Tree(), "GROSS.DAT");
  EXPECT_EQ(f.Inst("GROSS.DAT"), "old");
  EXPECT_EQ(f.screen.end_requests(), 1);
}

TEST(TableLoops, FolderReadsDoNotGrowWithTheNumberOfFiles) {
  // A medium made on Windows: lower-case names on disk, capitals in the table. Each file is
  // installed, then installed again into a subdirectory, which deletes the first copy as its
  // twin.
  std::vector<std::uint64_t> reads;
  for (const int files : {10, 200}) {
    TableFixture f(InstallMode::Server);
    std::vector<std::string> lines;
    for (int i = 0; i < files; ++i) {
      const std::string name = "DATEI" + std::to_string(i) + ".DAT";
      f.medium.Write("daten/datei" + std::to_string(i) + ".dat", name);
      lines.push_back("DATEN\\" + name);
      lines.push_back(TableLine("DATEN\\" + name, "KOPIE"));
    }
    f.Table(lines);
    const std::uint64_t before = platform::FolderListingsRead(f.real.Run());
    EXPECT_EQ(f.Run(), TableOutcome::Finished) << files;
    reads.push_back(platform::FolderListingsRead(f.real.Run()) - before);
    EXPECT_EQ(f.run.copied_count, 2 * files);
    EXPECT_TRUE(f.screen.messages().empty()) << files;
    EXPECT_EQ(f.Inst("KOPIE/DATEN/DATEI7.DAT"), "DATEI7.DAT") << files;
    EXPECT_FALSE(std::filesystem::exists(f.scratch.Path("inst/DATEN/DATEI7.DAT"))) << files;
  }
  EXPECT_GT(reads[0], 0u);  // counted in the run they belong to
  EXPECT_EQ(reads[0], reads[1]);
}

TEST(TableLoops, AMediumChangeReadsTheNextDisksTable) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("ERSTE.TXT", "1");
  f.Table({"ERSTE.TXT", "FLOPPYWECHSEL  "});
  f.screen.on_message = [&f](const RecordingScreen::Message& message) {
    if (message.text != "Legen Sie die nächste Diskette ein") return;
    // The user inserts the second disk: another table and other files at the same place.
    f.medium.Write("UPDATE.TAB", "ZWEITE.TXT\r\n" + TableLine("DRITTE.TXT", "SUB") + "\r\n");
    f.medium.Write("ZWEITE.TXT", "2");
    f.medium.Write("DRITTE.TXT", "3");
  };
  EXPECT_EQ(f.Run(), TableOutcome::Finished);
  ASSERT_EQ(f.screen.messages().size(), 1u);
  EXPECT_EQ(f.screen.messages()[0].kind, copy::MessageKind::Information);
  EXPECT_EQ(f.Tree(), "ERSTE.TXT SUB/DRITTE.TXT ZWEITE.TXT");
  EXPECT_EQ(f.run.copied_count, 3);
}

TEST(TableLoops, AMediumChangeGoesOnWithTheNextDiskOfASet) {
  TableFixture f(InstallMode::Server);
  TempDir second;
  f.medium.Write("ERSTE.TXT", "1");
  f.medium.Write("ZWEITE.TXT", "not the second disk's");
  f.Table({"ERSTE.TXT", "FLOPPYWECHSEL", "ZWEITE.TXT"});
  second.Write("Update.tab", "ZWEITE.TXT\r\n" + TableLine("DRITTE.TXT", "SUB") + "\r\n");
  second.Write("ZWEITE.TXT", "2");
  second.Write("DRITTE.TXT", "3");
  std::vector<std::string> asked;
  f.screen.next_disk = [&](const std::string& source_dir) -> std::optional<std::string> {
    asked.push_back(source_dir);
    return second.path();
  };
  EXPECT_EQ(f.Run(), TableOutcome::Finished);
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{"Legen Sie die nächste Diskette ein"});
  EXPECT_EQ(asked, std::vector<std::string>{f.medium.path()});
  EXPECT_EQ(f.Tree(), "ERSTE.TXT SUB/DRITTE.TXT ZWEITE.TXT");
  EXPECT_EQ(f.Inst("ZWEITE.TXT"), "2");
  EXPECT_EQ(f.run.copied_count, 3);
  EXPECT_EQ(f.run.source_dir, second.path());
  EXPECT_EQ(f.screen.file_names().back(), "Kopiere Datei " + second.Path("DRITTE.TXT"));
}

TEST(TableLoops, NoFurtherDiskEndsTheRunAsCancelled) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("ERSTE.TXT", "1");
  f.Table({"ERSTE.TXT", "FLOPPYWECHSEL"});
  int asked = 0;
  f.screen.next_disk = [&asked](const std::string&) -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  EXPECT_EQ(f.Run(), TableOutcome::Cancelled);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(f.progress.Cancelled(), 1);
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{"Legen Sie die nächste Diskette ein"});
  // What was installed before stays.
  EXPECT_EQ(f.Tree(), "ERSTE.TXT");
  EXPECT_EQ(f.run.copied_count, 1);
}

TEST(TableLoops, ATableThatCannotBeOpenedOrReadStopsTheRun) {
  TableFixture missing(InstallMode::Server);
  missing.run.copied_count = 7;
  EXPECT_EQ(missing.Run(), TableOutcome::Failed);
  EXPECT_EQ(missing.screen.MessageTexts(),
            std::vector<std::string>{"Fehler beim Öffnen Update.TAB"});
  EXPECT_EQ(missing.run.copied_count, 0);

  // A folder of that name is no table either.
  TableFixture folder(InstallMode::Server);
  folder.medium.MakeDir("Update.tab");
  EXPECT_EQ(folder.Run(), TableOutcome::Failed);
  EXPECT_EQ(folder.screen.MessageTexts(),
            std::vector<std::string>{"Fehler beim Öffnen Update.TAB"});

  TableFixture unreadable(InstallMode::Server);
  // A table that opens but cannot be read (here this process's memory at address 0) fails
  // the test for its end: the default error report, and nothing is copied.
  ASSERT_EQ(::symlink("/proc/self/mem", unreadable.medium.Path("Update.tab").c_str()), 0);
  EXPECT_EQ(unreadable.Run(), TableOutcome::Failed);
  EXPECT_EQ(
      unreadable.screen.MessageTexts(),
      std::vector<std::string>{unreadable.medium.Path("Update.tab") + ": " + std::strerror(EIO)});
}

TEST(TableLoops, AnInputOutputErrorDuringATransferStopsTheRun) {
  TableFixture f(InstallMode::Server);
  f.medium.Write("GROSS.DAT", std::string(5000, 'g'));
  f.medium.Write("KLEIN.TXT", "k");
  f.Table({"GROSS.DAT", "KLEIN.TXT"});
  // In a child whose files may not grow beyond 2048 bytes, the second block fails.
  auto run_with_limit = [&f] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2048, 2048};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool failed = f.Run() == TableOutcome::Failed;
    const auto& messages = f.screen.messages();
    return failed && messages.size() == 1 &&
           messages[0].text.find(std::strerror(EFBIG)) != std::string::npos;
  };
  EXPECT_EXIT(std::exit(run_with_limit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(f.Tree(), "");  // neither the broken file nor the next one
}

TEST(TableLoops, PathsAreJoinedAsWindowsJoinsThem) {
  static const struct {
    const char* what;
    std::string line;
    const char* tree;  // the installation afterwards, in every mode
  } cases[] = {
      {"three-column entry with a blank directory", TableLine("A.TXT", "", "NEU.TXT"), "NEU.TXT"},
      {"three-column entry with a delimiter before its directory",
       TableLine("A.TXT", "\\FORMS", "NEU.TXT"), "FORMS/NEU.TXT"},
      {"three-column entry with a delimiter before its target name",
       TableLine("A.TXT", "FORMS", "\\NEU.TXT"), "FORMS/NEU.TXT"},
      {"three-column entry whose directory climbs back", TableLine("A.TXT", "SUB\\..", "NEU.TXT"),
       "NEU.TXT"},
      {"subdirectory entry with a delimiter before its directory", TableLine("A.TXT", "\\FORMS"),
       "FORMS/A.TXT"},
      {"subdirectory entry with doubled delimiters", TableLine("A.TXT", "FORMS\\\\NEU\\"),
       "FORMS/NEU/A.TXT"},
      {"plain entry through a folder that exists nowhere", "SUB\\..\\A.TXT", "A.TXT"},
      {"plain entry with a delimiter in front", "\\A.TXT", "A.TXT"},
      {"three-column entry whose name passes a missing folder",
       TableLine("SUB\\.\\..\\A.TXT", "FORMS", "NEU.TXT"), "FORMS/NEU.TXT"},
  };
  const std::string content(5000, 'a');
  for (const auto& c : cases) {
    for (InstallMode mode : kModes) {
      TableFixture f(mode);
      f.medium.Write("A.TXT", content);
      f.Table({c.line});
      EXPECT_EQ(f.Run(), TableOutcome::Finished) << c.what << ", " << ModeName(mode);
      EXPECT_TRUE(f.screen.messages().empty()) << c.what << ", " << ModeName(mode);
      EXPECT_EQ(f.Tree(), c.tree) << c.what << ", " << ModeName(mode);
      EXPECT_EQ(f.run.copied_count, 1) << c.what << ", " << ModeName(mode);
      if (f.Tree() == c.tree) {
        EXPECT_EQ(f.Inst(c.tree), content) << c.what;
      }
      // The gauge was prepared with the source's size, not that of a path that does not exist.
      EXPECT_EQ(f.progress.MaxByte(), 5000) << c.what << ", " << ModeName(mode);
      EXPECT_EQ(f.scratch.List(), "inst") << c.what << ", " << ModeName(mode);
    }
  }
}

TEST(TableLoops, ASubdirectoryThatNamesTheInstallationKeepsTheInstalledFile) {
  // ".\" joins to TargetDir itself: the installed file is its own twin and must stay.
  for (InstallMode mode : kModes) {
    TableFixture f(mode);
    f.medium.Write("TWIN.DAT", "new");
    f.scratch.Write("inst/TWIN.DAT", "old");
    f.Table({TableLine("TWIN.DAT", ".\\")});
    EXPECT_EQ(f.Run(), TableOutcome::Finished) << ModeName(mode);
    EXPECT_EQ(f.Tree(), "TWIN.DAT") << ModeName(mode);
    if (f.Tree() == "TWIN.DAT") {
      EXPECT_EQ(f.Inst("TWIN.DAT"), "new") << ModeName(mode);
    }
  }
}

TEST(TableLoops, AVariantIsJudgedWhereItMayGo) {
  // A 16/32-bit variant may go into TargetDir itself under its target name alone, so "..\" in
  // that name would leave the installation; where the keyword is a plain folder name (the Unix
  // workstation update) the same line stays inside. The source is missing: the line is judged
  // before anything is looked at.
  for (InstallMode mode : kModes) {
    TableFixture f(mode, "32-Bit");
    const std::string line = TableLine("HILFE.TXT", "Root32", "..\\HILFE.TXT");
    f.Table({line});
    if (mode == InstallMode::UnixWorkstation) {
      EXPECT_EQ(f.Run(), TableOutcome::Cancelled);
      EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{"Die Datei - HILFE.TXT - fehlt"});
    } else {
      EXPECT_EQ(f.Run(), TableOutcome::Cancelled) << ModeName(mode);
      EXPECT_EQ(f.screen.MessageTexts(),
                std::vector<std::string>{"Ungültiger Eintrag in Update.tab: " + line})
          << ModeName(mode);
      EXPECT_EQ(f.Tree(), "") << ModeName(mode);
    }
    EXPECT_EQ(f.scratch.List(), "inst") << ModeName(mode);
  }
}

// Windows takes "/" in a joined path for a delimiter as it takes "\\", also at the start of a
// column, where it is not the root: such an entry stays inside the medium and the installation.
TEST(TableLoops, ASlashDelimitsAsABackslashDoes) {
  static const struct {
    std::string line;
    const char* installed;
  } cases[] = {
      {"FORMS/MASKE.DAT", "FORMS/MASKE.DAT"},
      {"/FORMS\\MASKE.DAT", "FORMS/MASKE.DAT"},
      {"\\FORMS/MASKE.DAT", "FORMS/MASKE.DAT"},
      {"/etc/passwd", "etc/passwd"},
      {TableLine("FORMS/MASKE.DAT", "/KOPIE/"), "KOPIE/FORMS/MASKE.DAT"},
      {TableLine("FORMS\\MASKE.DAT", "/KOPIE//ALT"), "KOPIE/ALT/FORMS/MASKE.DAT"},
      {TableLine("FORMS/MASKE.DAT", "/SUB", "/NEU/MASKE.DAT"), "SUB/NEU/MASKE.DAT"},
  };
  for (const auto& c : cases) {
    TableFixture f(InstallMode::Server);
    f.medium.Write("FORMS/MASKE.DAT", "maske");
    f.medium.Write("etc/passwd", "vom Medium");
    f.Table({c.line});
    EXPECT_EQ(f.Run(), TableOutcome::Finished) << c.line;
    EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{}) << c.line;
    EXPECT_EQ(f.Tree(), c.installed) << c.line;
    EXPECT_EQ(f.scratch.List(), "inst") << c.line;
  }
}

TEST(TableLoops, EntriesThatLeaveTheirDirectoriesAreRefused) {
  static const std::string cases[] = {
      "..\\GEHEIM.TXT",
      "/..\\GEHEIM.TXT",
      "C:\\AUTOEXEC.BAT",
      TableLine("HILFE.TXT", "..\\..\\AUSSEN"),
      TableLine("HILFE.TXT", "..", "HILFE.TXT"),
      TableLine("HILFE.TXT", "SUB", "..\\..\\HILFE.TXT"),
      TableLine("..\\HILFE.TXT", "SUB", "HILFE.TXT"),
      TableLine("HILFE.TXT", "SUB\\..\\..", "HILFE.TXT"),
      // A NUL would cut the path short: ".." and NUL name the folder above the installation.
      std::string("..\0x", 4),
      TableLine("HILFE.TXT", std::string("..\0x", 4)),
      TableLine("HILFE.TXT", "SUB", std::string("..\0\\HILFE.TXT", 13)),
      // Other control bytes inside a column.
      TableLine("HILFE.TXT", "SUB\tDIR"),
      TableLine("HILFE.TXT", "SUB", "HILFE\x01.TXT"),
      "HILFE\x1F.TXT",
  };
  for (const std::string& line : cases) {
    for (InstallMode mode : kModes) {
      TableFixture f(mode);
      f.medium.Write("HILFE.TXT", "h");
      f.scratch.Write("HILFE.TXT", "beside the installation");
      f.Table({line, "HILFE.TXT"});
      EXPECT_EQ(f.Run(), TableOutcome::Cancelled) << line;
      EXPECT_EQ(f.screen.MessageTexts(),
                std::vector<std::string>{"Ungültiger Eintrag in Update.tab: " + line})
          << line;
      EXPECT_EQ(f.scratch.List(), "HILFE.TXT inst") << line;
      EXPECT_EQ(f.scratch.Read("HILFE.TXT"), "beside the installation");
      EXPECT_EQ(f.Tree(), "") << line << ", " << ModeName(mode);
    }
  }
}

}  // namespace
}  // namespace setup::table
