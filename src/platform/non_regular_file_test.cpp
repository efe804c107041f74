#include "platform/non_regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/ini_file.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "platform/text_file.h"
#include "testing/non_regular_files.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// Ends the test process with SIGALRM if the test is still running after `seconds`: an open
// that blocks fails the test instead of stopping the whole run.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
};

TEST(NonRegularFiles, CountAsAbsentToEveryReaderAndNoOpenWaitsForThem) {
  RunState run(PosixEnvironment());
  const Watchdog watchdog(20);
  for (const std::string kind : setup::testing::kNonRegularFileKinds) {
    TempDir dir;
    const std::string path = dir.Path("Server.ini");
    const std::string failure = setup::testing::MakeNonRegularFile(kind, path);
    if (!failure.empty()) GTEST_SKIP() << "cannot make a " << kind << ": " << failure;
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    EXPECT_FALSE(OpenUnlessNonRegular(run, path, O_RDONLY).valid()) << kind;
    EXPECT_EQ(errno, ENOENT) << kind;
    EXPECT_FALSE(FileExists(run, path)) << kind;
    EXPECT_FALSE(DirectoryExists(run, path)) << kind;
    EXPECT_FALSE(FindEntry(run, path).has_value()) << kind;
    TextFileReader reader(run);
    EXPECT_FALSE(reader.Open(path)) << kind;
    EXPECT_FALSE(ReadFileBytes(run, path).has_value()) << kind;
    EXPECT_EQ(IniFile(run, path).ReadString("Server", "Pfad", "ERROR"), "ERROR") << kind;
    EXPECT_FALSE(CopyFileIfAbsent(run, path, dir.Path("Kopie.ini"))) << kind;
    EXPECT_EQ(dir.List(), "Server.ini") << kind;

    // Nor is it a file to write: it is neither appended to nor replaced.
    EXPECT_THROW(AppendLine(run, path, "Anpassung"), IoError) << kind;
    EXPECT_EQ(WritableError(run, path), ENXIO) << kind;
    EXPECT_THROW(IniFile(run, path).WriteString("Installation", "Clientlevel", "01"), IoError)
        << kind;
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << kind;
    EXPECT_EQ(after.st_mode, before.st_mode) << kind;
    EXPECT_EQ(dir.List(), "Server.ini") << kind;
  }
}

TEST(NonRegularFiles, FilesAndFoldersStillOpen) {
  RunState run(PosixEnvironment());
  TempDir dir;
  dir.Write("A.TXT", "a");
  dir.MakeDir("ORDNER");
  UniqueFd file = OpenUnlessNonRegular(run, dir.Path("A.TXT"), O_RDWR);
  ASSERT_TRUE(file.valid());
  // The descriptor blocks as usual again: nothing of the non-blocking open stays.
  EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(OpenUnlessNonRegular(run, dir.Path("ORDNER"), O_RDONLY).valid());
  EXPECT_FALSE(OpenUnlessNonRegular(run, dir.Path("FEHLT"), O_RDONLY).valid());
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace setup::platform
