// A folder of the installation swapped for a link while a run is under way: whoever may write a
// folder of the installation can replace one of its folders by a link after the run has looked
// at it. Nothing of the run may then land where the link leads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/cli_process.h"
#include "testing/snapshot.h"
#include "testing/table_line.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using setup::testing::CliProcess;
using setup::testing::EventsOf;
using setup::testing::ReadLines;
using setup::testing::Snapshot;
using setup::testing::TableLine;
using setup::testing::WholeRun;

constexpr char kCancelQuestion[] = "Möchten Sie die Installation abbrechen ?";

// While a large file is copied (the run paused at its cancel question), the folder SUB0, which
// the run has already listed, is renamed and a link of another user to a folder outside takes
// its name. The entries after the large one go into SUB0: each is refused as an entry behind a
// link that may not be followed is refused, and nothing is made, written or removed outside.
TEST(SwappedFolder, AFolderSwappedForALinkDuringACopyLeadsNothingOutside) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the planted link to another user (lchown)";
  }
  const std::string copy_refused =
      "(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(EACCES);
  static const struct {
    const char* what;
    std::string line;  // of the copy table, after the large file
    std::string run_says;
  } cases[] = {
      {"a file into the swapped folder", TableLine("KLEIN.DAT", "SUB0"), copy_refused},
      {"a file into an existing folder below it", TableLine("KLEIN.DAT", "SUB0\\ALT"),
       copy_refused},
      {"a new folder below it", TableLine("KLEIN.DAT", "SUB0\\NEU"),
       "Fehler beim erstellen des Verzeichnisses"},
  };
  for (const auto& c : cases) {
    WholeRun s;
    s.UnixWorkstation();
    s.medium.Write("GROSS.DAT", std::string(20000, 'g'));
    s.medium.Write("KLEIN.DAT", "neu");
    s.Table({"GROSS.DAT", c.line});
    s.Inst("SUB0/KLEIN.DAT", "alt");
    s.Inst("SUB0/ALT/KLEIN.DAT", "alt");
    // Where the link will lead: a folder outside with the same names.
    s.scratch.Write("outside/KLEIN.DAT", "fremd");
    s.scratch.Write("outside/ALT/KLEIN.DAT", "fremd");
    const std::string outside = Snapshot(s.scratch.Path("outside"));

    CliProcess cli = s.Start({"--cancel-at", "3"});
    ASSERT_TRUE(cli.WaitForOutput(kCancelQuestion)) << c.what << "\n" << cli.output();
    const std::string sub0 = s.inst + "/SUB0";
    ASSERT_EQ(::rename(sub0.c_str(), (s.inst + "/SUB0.weg").c_str()), 0) << c.what;
    ASSERT_EQ(::symlink(s.scratch.Path("outside").c_str(), sub0.c_str()), 0) << c.what;
    ASSERT_EQ(::lchown(sub0.c_str(), 65534, 65534), 0) << c.what;
    // Go on copying; to the question after the refused entry: stop the run.
    cli.Input("n\nj\nj\n");
    const int status = cli.Wait(20);

    EXPECT_EQ(Snapshot(s.scratch.Path("outside")), outside) << c.what << "\n" << cli.output();
    struct stat st;
    EXPECT_TRUE(::lstat(sub0.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        << c.what << ": the link was moved or replaced";
    EXPECT_EQ(status, 2) << c.what << "\n" << cli.output();
    const std::vector<std::string> messages = EventsOf(ReadLines(s.transcript), "message");
    EXPECT_TRUE(
        std::any_of(messages.begin(), messages.end(),
                    [&](const std::string& m) { return m.find(c.run_says) != std::string::npos; }))
        << c.what << "\n"
        << cli.output();
    // The large file went in before the swap; the folder moved away keeps what it held.
    EXPECT_EQ(s.ReadInst("GROSS.DAT"), std::string(20000, 'g')) << c.what;
    EXPECT_EQ(s.ReadInst("SUB0.weg/KLEIN.DAT"), "alt") << c.what;
  }
}

}  // namespace
}  // namespace setup::cli
