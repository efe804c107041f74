#include "platform/file_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::platform {
namespace {

using setup::testing::TempDir;

// Which path a write of "inst/<name>" changes: a link in the last component is followed, the
// folders on the way keep the names the installation gives them. Each row lays out its links
// below a folder holding "inst" and "elsewhere"; `expected` is relative to that folder.
TEST(FileToWrite, FollowsOnlyTheLastLinkAndKeepsTheFoldersOnTheWay) {
  RunState run(PosixEnvironment());
  static const struct {
    const char* what;
    const char* name;      // below inst
    const char* expected;  // "" for the path itself
  } kCases[] = {
      {"a plain file in a linked folder", "LOG/Historie", ""},
      {"a relative link into a linked folder", "Server.ini", "inst/CONF/Server.ini"},
      {"a link to a link", "Kette.ini", "inst/CONF/Server.ini"},
      {"an absolute link", "Absolut.ini", "elsewhere/conf/Server.ini"},
      {"a link that climbs with ..", "LOG/Oben.ini", "elsewhere/conf/Server.ini"},
      {"a link that leads nowhere", "Ins-Leere.ini", "inst/Ins-Leere.ini"},
  };
  TempDir dir;
  dir.Write("elsewhere/log/Historie", "h");
  dir.Write("elsewhere/conf/Server.ini", "s");
  dir.MakeDir("inst");
  const auto link = [&dir](const std::string& text, const char* name) {
    ASSERT_EQ(::symlink(text.c_str(), dir.Path(std::string("inst/") + name).c_str()), 0) << name;
  };
  link(dir.Path("elsewhere/log"), "LOG");
  link(dir.Path("elsewhere/conf"), "CONF");
  link("CONF/Server.ini", "Server.ini");
  link("Server.ini", "Kette.ini");
  link(dir.Path("elsewhere/conf/Server.ini"), "Absolut.ini");
  link("../conf/Server.ini", "LOG/Oben.ini");
  link("CONF/fehlt.ini", "Ins-Leere.ini");
  for (const auto& c : kCases) {
    const std::string path = dir.Path(std::string("inst/") + c.name);
    const std::string expected = *c.expected == '\0' ? path : dir.Path(c.expected);
    const ResolvedPath resolved = LookUpFileToWrite(run, path);
    EXPECT_EQ(resolved.path, expected) << c.what;
    EXPECT_FALSE(resolved.absent) << c.what;
  }
}

}  // namespace
}  // namespace setup::platform
