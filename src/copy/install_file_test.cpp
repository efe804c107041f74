#include "copy/install_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "copy/real_installation.h"
#include "platform/folder_index.h"
#include "platform/io_error.h"
#include "platform/run_state.h"
#include "testing/non_regular_files.h"
#include "testing/recording_screen.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"

namespace setup::copy {
namespace {

using setup::testing::RecordingScreen;
using setup::testing::SmallFilesystem;
using setup::testing::TempDir;

// Messages are compared byte for byte, so the missing space after the full stop belongs to the
// expected text.
constexpr char kRetryQuestion[] = "Fehler beim kopieren.Möchten sie die Installation abbrechen ?";

// The pattern repeats after 23 bytes, and 2048 is 89 * 23 + 1, so each block starts one letter
// later than the one before: byte 0 is 'a', byte 2048 is 'b'. A block lost, doubled or written in
// the wrong place therefore changes the content. With seed 'k' the last two values of the pattern
// are 128 and 129, so bytes outside ASCII are copied as well.
std::string Bytes(std::size_t n, char seed = 'a') {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

// A medium and an installation with the progress window and the fake screen.
struct CopyFixture {
  TempDir medium;
  TempDir installation;
  RecordingScreen screen;
  TProgressForm progress{screen};
  RealInstallation real{progress, platform::PosixEnvironment()};

  CopyFixture() {
    screen.Attach(&progress);
    progress.FormCreate();
  }

  // Prepares the gauge for `name` and installs it as `target` below the installation.
  bool Install(const std::string& name, const std::string& target) {
    PrepareGauge(real.Run(), progress, medium.Path(name));
    return InstallFile(progress, real, medium.Path(name), installation.Path(target));
  }
};

TEST(InstallFile, CopiesInBlocksAndMovesTheGaugeAsItGoes) {
  CopyFixture f;
  f.medium.Write("BIG.DAT", Bytes(16384));
  f.medium.Write("SMALL.DAT", Bytes(5000, 'k'));

  EXPECT_TRUE(f.Install("BIG.DAT", "BIG.DAT"));
  EXPECT_EQ(f.screen.cur_byte_at_delivery().size(), 9u);  // 8 blocks and the empty pass
  EXPECT_TRUE(f.Install("SMALL.DAT", "SUB/SMALL.DAT"));

  // Percentages, with halves going to the even number: 2048 of 16384 is 12.5 and gives 12, 6144 is
  // 37.5 and gives 38. For SMALL.DAT, 2048 of 5000 is 40.96 and gives 41. The empty pass that ends
  // a file delivers messages but adds no entry here, hence 8 and 3 entries for 9 and 4 deliveries.
  EXPECT_EQ(f.screen.gauges(), (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100, 41, 82, 100}));
  // The record runs on over both files; the first 9 entries are BIG.DAT's.
  const std::vector<std::int64_t> small(f.screen.cur_byte_at_delivery().begin() + 9,
                                        f.screen.cur_byte_at_delivery().end());
  EXPECT_EQ(small, (std::vector<std::int64_t>{2048, 4096, 5000, 5000}));  // 2048, 2048, 904, 0
  EXPECT_EQ(f.screen.file_names(),
            (std::vector<std::string>{"Kopiere Datei " + f.medium.Path("BIG.DAT"),
                                      "Kopiere Datei " + f.medium.Path("SMALL.DAT")}));
  EXPECT_EQ(f.installation.Read("BIG.DAT"), Bytes(16384));
  EXPECT_EQ(f.installation.Read("SUB/SMALL.DAT"), Bytes(5000, 'k'));
  EXPECT_TRUE(f.screen.messages().empty());
  EXPECT_EQ(f.installation.List(), "BIG.DAT SUB");
}

TEST(InstallFile, ReplacesAnExistingTargetKeepingItsPermissions) {
  CopyFixture f;
  f.medium.Write("PROG.EXE", "new");
  // The old content is longer than the new, so a target overwritten in place without being cut
  // would keep a tail. The name differs in case only: the existing entry must be found and must
  // keep its spelling, not gain a PROG.EXE beside it.
  f.installation.Write("prog.exe", "a much longer old content");
  ::chmod(f.installation.Path("prog.exe").c_str(), 0750);

  EXPECT_TRUE(f.Install("PROG.EXE", "PROG.EXE"));
  EXPECT_EQ(f.installation.Read("prog.exe"), "new");
  struct stat st;
  ASSERT_EQ(::stat(f.installation.Path("prog.exe").c_str(), &st), 0);
  // The bytes arrive through a temporary file that takes the target's place, so the old permission
  // bits survive only if they are carried over to it.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(f.installation.List(), "prog.exe");
}

// An empty source records a MaxByte of 0, which must not be taken for a gauge that was never
// prepared. The copy goes ahead, empties the old target and shows 100 without dividing by the
// size.
TEST(InstallFile, InstallsAnEmptySourceAsAnEmptyFile) {
  CopyFixture f;
  f.medium.Write("LEER.TXT", "");
  f.installation.Write("LEER.TXT", "old");
  EXPECT_TRUE(f.Install("LEER.TXT", "LEER.TXT"));
  EXPECT_EQ(f.installation.Read("LEER.TXT"), "");
  EXPECT_EQ(f.screen.gauges(), std::vector<int>{100});
  EXPECT_EQ(f.progress.Cancelled(), 0);
}

TEST(InstallFile, RefusesAFileWhoseGaugeWasNeverPrepared) {
  CopyFixture f;
  f.medium.Write("A.TXT", "x");
  // InstallFile is called directly because the fixture's Install would prepare the gauge. The
  // refusal has to come before anything else happens: no name appears in the progress window and
  // the folder NEW is not made.
  EXPECT_FALSE(
      InstallFile(f.progress, f.real, f.medium.Path("A.TXT"), f.installation.Path("NEW/A.TXT")));
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{"Die Variable MaxByte wurde nicht gesetzt!"});
  EXPECT_EQ(f.screen.messages()[0].kind, MessageKind::Warning);
  EXPECT_EQ(f.progress.Cancelled(), 1);
  EXPECT_TRUE(f.screen.file_names().empty());
  EXPECT_EQ(f.installation.List(), "");
}

TEST(InstallFile, MissingSourceAndFolderSource) {
  CopyFixture f;
  // A source that is missing from the start brings a message but no retry question, and Cancelled
  // stays 0, so a caller can go on with the next file.
  EXPECT_FALSE(f.Install("FEHLT.TXT", "FEHLT.TXT"));
  EXPECT_EQ(f.screen.MessageTexts(),
            std::vector<std::string>{"Fehler beim Öffnen der Datei " + f.medium.Path("FEHLT.TXT")});
  EXPECT_EQ(f.progress.Cancelled(), 0);

  f.medium.MakeDir("ORDNER");
  EXPECT_TRUE(f.Install("ORDNER", "TIEF/ORDNER"));
  EXPECT_EQ(f.installation.List(), "TIEF");  // the folder of the target was made
  EXPECT_EQ(f.installation.List("TIEF"), "");
}

TEST(InstallFile, FolderThatCannotBeMadeAsksWhetherToCancel) {
  for (Answer answer : {Answer::Yes, Answer::No}) {
    CopyFixture f;
    f.medium.Write("A.TXT", "x");
    f.installation.Write("BLOCK", "a file where a folder should be");
    // With Yes the first answer ends the installation at the folder question. With No the copy is
    // still tried, fails with ENOTDIR because BLOCK is a file, and the second answer, Yes, ends
    // the retry question. Both ways Cancelled ends as 1.
    f.screen.AnswerQuestions({answer, Answer::Yes});
    EXPECT_FALSE(f.Install("A.TXT", "BLOCK/A.TXT"));
    std::vector<std::string> expected{"Fehler beim erstellen des Verzeichnisses " +
                                      f.installation.Path("BLOCK/") +
                                      ".Möchten sie die Installation abbrechen ?"};
    if (answer == Answer::No) {  // the copy is tried and fails at the target
      expected.push_back("(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(ENOTDIR));
      expected.push_back("Fehler beim kopieren.Möchten sie die Installation abbrechen ?");
    }
    EXPECT_EQ(f.screen.MessageTexts(), expected);
    EXPECT_EQ(f.progress.Cancelled(), 1);
  }
}

TEST(InstallFile, TargetThatCannotBeWrittenFailsAtOpeningAndIsRetriedUntilYes) {
  static const struct {
    const char* what;
    int error;
  } cases[] = {{"directory", EISDIR}, {"read-only file", EACCES}};
  for (const auto& c : cases) {
    CopyFixture f;
    f.medium.Write("A.TXT", "new");
    if (c.error == EISDIR) {
      f.installation.MakeDir("A.TXT");
    } else {
      f.installation.Write("A.TXT", "old");
      ::chmod(f.installation.Path("A.TXT").c_str(), 0444);
    }
    // No repeats the copy and Yes ends it, so exactly two attempts are made and each shows its
    // opening error followed by the question.
    f.screen.AnswerQuestions({Answer::No, Answer::Yes});
    EXPECT_FALSE(f.Install("A.TXT", "A.TXT")) << c.what;
    const std::string open_error =
        "(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(c.error);
    const std::string retry = "Fehler beim kopieren.Möchten sie die Installation abbrechen ?";
    EXPECT_EQ(f.screen.MessageTexts(),
              (std::vector<std::string>{open_error, retry, open_error, retry}))
        << c.what;
    EXPECT_EQ(f.progress.Cancelled(), 1);
    // The target is refused before it is replaced: the folder is still there, the read-only file
    // keeps its content, and no temporary file stays behind.
    EXPECT_EQ(f.installation.List(), "A.TXT") << c.what;
    if (c.error == EACCES) {
      EXPECT_EQ(f.installation.Read("A.TXT"), "old");
    }
  }
}

TEST(InstallFile, UserActionsDuringTheCopy) {
  static const struct {
    const char* action;
    Answer answer;
    bool completes;
    int end_requests;
    // What the screen was told about showing the progress window: only a confirmed close box hides
    // it, while a confirmed Abbrechen asks for the end instead.
    std::vector<bool> progress_shown;
  } cases[] = {
      {"Abbrechen", Answer::Yes, false, 1, {}},
      {"Abbrechen", Answer::No, true, 0, {}},
      {"close box", Answer::Yes, false, 0, {false}},
      {"close box", Answer::No, true, 0, {}},
  };
  for (const auto& c : cases) {
    CopyFixture f;
    f.medium.Write("DATEN.DAT", Bytes(10000));
    f.installation.Write("DATEN.DAT", "old content");
    if (std::string(c.action) == "Abbrechen") {
      // The action falls into the third delivery, when 6144 of the 10000 bytes have been copied,
      // so there is both something to throw away and something left to copy.
      f.screen.PressAbbrechenAt(3);
    } else {
      f.screen.CloseProgressAt(3);
    }
    f.screen.AnswerQuestions({c.answer});

    // A cancellation after a block written in full still reports true; the caller sees
    // Cancelled.
    EXPECT_TRUE(f.Install("DATEN.DAT", "DATEN.DAT")) << c.action;
    EXPECT_EQ(f.progress.Cancelled(), c.completes ? 0 : 1) << c.action;
    EXPECT_EQ(f.installation.Read("DATEN.DAT"), c.completes ? Bytes(10000) : "old content")
        << c.action;
    EXPECT_EQ(f.installation.List(), "DATEN.DAT") << c.action;  // no temporary file
    // 10000 bytes are four blocks of 2048 and one of 1808, and the empty pass makes the sixth
    // delivery. A confirmed cancellation stops right after the third.
    EXPECT_EQ(f.screen.deliveries(), c.completes ? 6 : 3) << c.action;
    EXPECT_EQ(f.screen.end_requests(), c.end_requests) << c.action;
    EXPECT_EQ(f.screen.progress_shown(), c.progress_shown) << c.action;
  }
}

TEST(InstallFile, TheCancelQuestionDuringATablePutsTheFilesCopiedBeforeItInPlace) {
  for (const bool close_box : {false, true}) {
    CopyFixture f;
    f.medium.Write("ERSTE.DAT", "first");
    f.medium.Write("ZWEITE.DAT", Bytes(10000));
    const std::string first = f.installation.Path("ERSTE.DAT");
    std::vector<std::string> seen_at_question;  // ERSTE.DAT's bytes, or "-" while it is absent
    f.screen.on_message = [&](const RecordingScreen::Message& message) {
      if (message.text != kCancelQuestion) return;
      seen_at_question.push_back(
          ::access(first.c_str(), F_OK) == 0 ? f.installation.Read("ERSTE.DAT") : "-");
    };
    f.screen.AnswerQuestions({Answer::No});
    const std::unique_ptr<TableScope> table = f.real.OpenTableScope();
    ASSERT_TRUE(f.Install("ERSTE.DAT", "ERSTE.DAT"));
    // The first file waits in the table's batch; its name is not taken yet.
    ASSERT_NE(::access(first.c_str(), F_OK), 0) << close_box;
    if (close_box) {
      f.screen.CloseProgressAt(f.screen.deliveries() + 2);
    } else {
      f.screen.PressAbbrechenAt(f.screen.deliveries() + 2);
    }
    ASSERT_TRUE(f.Install("ZWEITE.DAT", "ZWEITE.DAT"));
    // While the question waits for its answer, the file copied before it is in place.
    EXPECT_EQ(seen_at_question, std::vector<std::string>{"first"}) << close_box;
    table->Finish();
    EXPECT_EQ(f.installation.Read("ZWEITE.DAT"), Bytes(10000)) << close_box;
  }
}

TEST(InstallFile, ATryAfterAQuestionSeesWhatTheUserMendedMeanwhile) {
  static const struct {
    const char* mended;
    const char* question;  // answered No after the user mended what it names
    const char* installed;
  } cases[] = {
      // A file stood where the folder was to be made; the user puts a folder there.
      {"folder", "Fehler beim erstellen des Verzeichnisses ", "block/A.TXT"},
      // The source could not be opened; the user puts the file on the medium.
      {"source", "Fehler beim kopieren.Möchten sie die Installation abbrechen ?", "BLOCK/A.TXT"},
  };
  for (const auto& c : cases) {
    CopyFixture f;
    const bool folder = std::string(c.mended) == "folder";
    if (folder) {
      f.medium.Write("A.TXT", "new");
      f.installation.Write("BLOCK", "a file where a folder should be");
    } else {
      ASSERT_EQ(::symlink("nowhere", f.medium.Path("A.TXT").c_str()), 0);
    }
    f.screen.on_message = [&](const RecordingScreen::Message& message) {
      if (message.text.rfind(c.question, 0) != 0) return;
      if (folder) {
        ::unlink(f.installation.Path("BLOCK").c_str());
        f.installation.MakeDir("block");
      } else {
        ::unlink(f.medium.Path("A.TXT").c_str());
        f.medium.Write("a.txt", "new");
      }
    };
    f.screen.AnswerQuestions({Answer::No, Answer::Yes});
    // The names of the folders are read once for the run, as the table loops do.
    const platform::FolderIndexScope scope(f.real.Run());

    EXPECT_TRUE(f.Install("A.TXT", "BLOCK/A.TXT")) << c.mended;
    const std::vector<std::string> messages =
        folder ? std::vector<std::string>{"Fehler beim erstellen des Verzeichnisses " +
                                          f.installation.Path("BLOCK/") +
                                          ".Möchten sie die Installation abbrechen ?"}
               : std::vector<std::string>{
                     "(cpyfile)Fehler beim Öffnen der Quelldatei(" + f.medium.Path("A.TXT") + ")",
                     c.question};
    EXPECT_EQ(f.screen.MessageTexts(), messages) << c.mended;
    EXPECT_EQ(f.installation.Read(c.installed), "new") << c.mended;
    EXPECT_EQ(f.progress.Cancelled(), 0) << c.mended;
  }
}

// Runs `install` in a child process whose files may grow to `limit` bytes, as on a full disk;
// SIGXFSZ is ignored, so a write beyond the limit is cut short or fails instead of killing.
// The child exits 0 iff `install` returned true.
template <typename F>
void WithFileSizeLimit(rlim_t limit, F install) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered too, and an ordinary process cannot raise it again, so this must run
  // only in a child process.
  const rlimit rl{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &rl);
  // std::exit does not unwind the stack, so the fixture is not destroyed here, and the parent can
  // look into the folders afterwards. Only the exit code carries the result back, since the
  // child's memory is lost with it.
  std::exit(install() ? 0 : 1);
}

TEST(InstallFile, AShortWriteAsksTheRetryQuestionAndYesKeepsTheOldTarget) {
  CopyFixture f;
  f.medium.Write("GROSS.DAT", Bytes(5000));
  f.installation.Write("GROSS.DAT", "old");
  // With a limit of 3000 the first block of 2048 fits and only 952 bytes of the second can be
  // written. That is a short write, not an error, so it leads to the retry question instead of an
  // exception.
  EXPECT_EXIT(WithFileSizeLimit(3000,
                                [&f] {
                                  f.screen.AnswerQuestions({Answer::Yes});
                                  const bool installed = f.Install("GROSS.DAT", "GROSS.DAT");
                                  const bool asked =
                                      f.screen.MessageTexts() ==
                                      std::vector<std::string>{
                                          "Fehler beim kopieren.Möchten sie die Installation "
                                          "abbrechen ?"};
                                  return !installed && asked && f.progress.Cancelled() == 1;
                                }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(f.installation.Read("GROSS.DAT"), "old");
  EXPECT_EQ(f.installation.List(), "GROSS.DAT");
}

TEST(InstallFile, AFailedWriteRaisesAnIoErrorAndKeepsTheOldTarget) {
  CopyFixture f;
  f.medium.Write("GROSS.DAT", Bytes(5000));
  f.installation.Write("GROSS.DAT", "old");
  // Here the first block ends exactly at the limit, so the second cannot write a single byte and
  // fails with EFBIG. A failed write leaves InstallFile as an exception and no question is asked.
  EXPECT_EXIT(WithFileSizeLimit(2048,
                                [&f] {
                                  try {
                                    f.Install("GROSS.DAT", "GROSS.DAT");
                                  } catch (const platform::IoError& e) {
                                    return e.code() == EFBIG;
                                  }
                                  return false;
                                }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(f.installation.Read("GROSS.DAT"), "old");
  EXPECT_EQ(f.installation.List(), "GROSS.DAT");
}

TEST(InstallFile, ASourceThatChangesSizeDuringItsCopyIsAFailedCopy) {
  static const struct {
    const char* change;
    std::size_t new_size;  // of the source after the change
    Answer answer;         // to the retry question
  } cases[] = {
      {"cut short", 3000, Answer::Yes}, {"emptied", 0, Answer::Yes}, {"grown", 30000, Answer::Yes},
      {"cut short", 3000, Answer::No},  // the next attempt copies it as it is now
      {"grown", 30000, Answer::No},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.change) + (c.answer == Answer::Yes ? ", Yes" : ", No");
    CopyFixture f;
    f.medium.Write("DATEN.DAT", Bytes(10000));
    f.installation.Write("DATEN.DAT", "old content");
    // While the second block is in hand, someone else changes the source.
    f.screen.on_deliver = [&f, &c](int delivery) {
      // At the second delivery 4096 bytes have been read. A cut to 3000 or 0 leaves less than
      // that, and growing to 30000 adds zero bytes behind the original 10000; either way the size
      // no longer matches the one at the start.
      if (delivery == 2) {
        ASSERT_EQ(::truncate(f.medium.Path("DATEN.DAT").c_str(), c.new_size), 0);
      }
    };
    f.screen.AnswerQuestions({c.answer});

    const bool installed = f.Install("DATEN.DAT", "DATEN.DAT");
    EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{kRetryQuestion}) << what;
    EXPECT_EQ(installed, c.answer == Answer::No) << what;
    EXPECT_EQ(f.progress.Cancelled(), c.answer == Answer::Yes ? 1 : 0) << what;
    // After No the second attempt starts over with the size the source has now, so the target must
    // equal the changed source, for instance all 30000 bytes of the grown one.
    EXPECT_EQ(f.installation.Read("DATEN.DAT"),
              c.answer == Answer::Yes ? "old content" : f.medium.Read("DATEN.DAT"))
        << what;
    EXPECT_EQ(f.installation.List(), "DATEN.DAT") << what;  // no temporary file
  }
}

TEST(InstallFile, ASourceThatKeepsGrowingIsNotReadForEver) {
  CopyFixture f;
  f.medium.Write("LOG.DAT", Bytes(10000));
  f.installation.Write("LOG.DAT", "old content");
  // Another program appends a block to the source while each block is copied (at most 1000
  // times, so that a copy that follows it still ends).
  f.screen.on_deliver = [&f](int delivery) {
    // The source gains 2048 bytes per delivery, as much as a block takes from it, so a copy that
    // read on to the end of the file would not catch up while the appending lasts.
    if (delivery <= 1000) {
      std::ofstream(f.medium.Path("LOG.DAT"), std::ios::app | std::ios::binary) << Bytes(2048);
    }
  };
  f.screen.AnswerQuestions({Answer::Yes});
  EXPECT_FALSE(f.Install("LOG.DAT", "LOG.DAT"));
  EXPECT_EQ(f.screen.MessageTexts(), std::vector<std::string>{kRetryQuestion});
  // It stops at the first block that reaches beyond what the source held at the start: the
  // fifth of 10000 bytes.
  EXPECT_EQ(f.screen.deliveries(), 5);
  EXPECT_EQ(f.installation.Read("LOG.DAT"), "old content");
  EXPECT_EQ(f.installation.List(), "LOG.DAT");
}

TEST(InstallFile, AFifoSocketOrDeviceIsNeitherSourceNorTarget) {
  for (const std::string kind : setup::testing::kNonRegularFileKinds) {
    CopyFixture f;
    f.medium.Write("A.TXT", "new");
    std::string failure = setup::testing::MakeNonRegularFile(kind, f.medium.Path("SPEZIAL"));
    if (failure.empty()) {
      failure = setup::testing::MakeNonRegularFile(kind, f.installation.Path("A.TXT"));
    }
    if (!failure.empty()) GTEST_SKIP() << "cannot make a " << kind << ": " << failure;
    struct stat target_before;
    ASSERT_EQ(::lstat(f.installation.Path("A.TXT").c_str(), &target_before), 0);

    // As a source it is missing, and nothing waits for it: neither the test of the source nor
    // cpyfile's own open.
    EXPECT_FALSE(f.Install("SPEZIAL", "SPEZIAL")) << kind;
    EXPECT_FALSE(
        cpyfile(f.real.Run(), f.progress, f.medium.Path("SPEZIAL"), f.installation.Path("SPEZIAL")))
        << kind;
    // As a target it cannot be opened for writing, and it is not replaced.
    f.screen.AnswerQuestions({Answer::Yes});
    EXPECT_FALSE(f.Install("A.TXT", "A.TXT")) << kind;

    EXPECT_EQ(
        f.screen.MessageTexts(),
        (std::vector<std::string>{
            "Fehler beim Öffnen der Datei " + f.medium.Path("SPEZIAL"),
            "(cpyfile)Fehler beim Öffnen der Quelldatei(" + f.medium.Path("SPEZIAL") + ")",
            "(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(ENXIO), kRetryQuestion}))
        << kind;
    struct stat target_after;
    ASSERT_EQ(::lstat(f.installation.Path("A.TXT").c_str(), &target_after), 0);
    EXPECT_EQ(target_after.st_ino, target_before.st_ino) << kind;
    EXPECT_EQ(f.installation.List(), "A.TXT") << kind;
  }
}

// An installation on a small file system of its own, with an old DATEN.DAT in it.
struct SmallInstallation {
  // Declared before fs because the initialiser of fs passes its address to Mount, which needs a
  // string that is already constructed.
  std::string why_not;
  std::unique_ptr<SmallFilesystem> fs;

  explicit SmallInstallation(std::size_t bytes) : fs(SmallFilesystem::Mount(bytes, &why_not)) {
    if (fs) fs->dir().Write("DATEN.DAT", "old content");
  }
  // List and Read follow fs without a test, so a caller must first make sure that it is not null
  // and skip the test otherwise.
  std::string List() const { return fs->dir().List(); }
  std::string Read(const std::string& name) const { return fs->dir().Read(name); }
};

TEST(InstallFile, AFullDiskRaisesAnIoErrorAndKeepsTheOldTarget) {
  SmallInstallation small(64 * 1024);
  if (!small.fs) GTEST_SKIP() << "needs a small tmpfs: " << small.why_not;
  CopyFixture f;
  f.medium.Write("DATEN.DAT", Bytes(200000));
  PrepareGauge(f.real.Run(), f.progress, f.medium.Path("DATEN.DAT"));
  try {
    InstallFile(f.progress, f.real, f.medium.Path("DATEN.DAT"), small.fs->Path("DATEN.DAT"));
    ADD_FAILURE() << "a copy larger than the disk succeeded";
  } catch (const platform::IoError& error) {
    EXPECT_EQ(error.code(), ENOSPC) << error.what();
  }
  EXPECT_EQ(small.Read("DATEN.DAT"), "old content");
  EXPECT_EQ(small.List(), "DATEN.DAT");  // the space the copy took is free again
}

TEST(InstallFile, AReadOnlyFileSystemFailsAtOpeningTheTarget) {
  SmallInstallation small(64 * 1024);
  if (!small.fs) GTEST_SKIP() << "needs a small tmpfs: " << small.why_not;
  ASSERT_TRUE(small.fs->RemountReadOnly()) << std::strerror(errno);
  for (const char* target : {"DATEN.DAT", "NEU.DAT"}) {
    CopyFixture f;
    f.medium.Write("DATEN.DAT", "new");
    f.screen.AnswerQuestions({Answer::No, Answer::Yes});
    PrepareGauge(f.real.Run(), f.progress, f.medium.Path("DATEN.DAT"));
    EXPECT_FALSE(
        InstallFile(f.progress, f.real, f.medium.Path("DATEN.DAT"), small.fs->Path(target)));
    const std::string open_error =
        "(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(EROFS);
    EXPECT_EQ(f.screen.MessageTexts(),
              (std::vector<std::string>{open_error, kRetryQuestion, open_error, kRetryQuestion}))
        << target;
    EXPECT_EQ(f.progress.Cancelled(), 1);
  }
  EXPECT_EQ(small.Read("DATEN.DAT"), "old content");
  EXPECT_EQ(small.List(), "DATEN.DAT");
}

}  // namespace
}  // namespace setup::copy
