#include "copy/real_installation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "copy/planned_installation.h"
#include "platform/run_state.h"
#include "testing/memory_env.h"
#include "testing/recording_screen.h"
#include "testing/temp_dir.h"

namespace setup::copy {
namespace {

using setup::testing::MemoryEnv;

// A medium and an installation that exist only in an in-memory environment. Their paths lie in
// an empty scratch folder of the machine's disk, so that a change that reached the disk would
// show there and go with the folder.
struct InMemory {
  testing::TempDir scratch;
  std::string root = scratch.Path("nur-im-speicher");
  MemoryEnv env;

  std::string Medium(const std::string& relative) const { return root + "/medium/" + relative; }
  std::string Inst(const std::string& relative = "") const {
    return root + "/inst" + (relative.empty() ? "" : "/" + relative);
  }
  bool OnTheDisk() const { return ::access(root.c_str(), F_OK) == 0; }
};

TEST(RealInstallation, ItsChangesGoThroughTheEnvironmentItIsHanded) {
  InMemory m;
  MemoryEnv& env = m.env;
  env.MakeFile(m.Inst("server.ini"), "[Installation]\r\nClientlevel=04\r\n");
  env.MakeFile(m.Inst("log/Historie"), "");
  env.MakeFile(m.Inst("ZEXEC32.EXE"), "", 0755);
  testing::RecordingScreen screen;
  TProgressForm progress{screen};
  RealInstallation real{progress, env};
  EXPECT_EQ(&real.Run().env, &env);

  EXPECT_TRUE(real.MakeFolder(m.Inst("SUB/NEU")));
  EXPECT_TRUE(real.CopyFileIfAbsent(m.Inst("Server.ini"), m.Inst("SUB/Server.ini")));
  real.WriteKey(m.Inst("Server.ini"), "Installation", "Clientlevel", "05");
  real.AppendLine(m.Inst("LOG/Historie"), "Zeile");
  EXPECT_TRUE(real.RenameFile(m.Inst("LOG/Historie"), m.Inst("LOG/Historie.alt")));
  ASSERT_TRUE(real.ChangeDirectory(m.Inst("sub")));
  EXPECT_EQ(real.CurrentDirectory(), m.Inst("SUB"));
  EXPECT_TRUE(real.StartProgram(m.Inst("ZEXEC32.EXE"), {"-e"}));

  // The names the installation has (found without regard to case) took the changes.
  EXPECT_EQ(env.ReadFile(m.Inst("server.ini")), "[Installation]\r\nClientlevel=05\r\n");
  EXPECT_EQ(env.ReadFile(m.Inst("SUB/Server.ini")), "[Installation]\r\nClientlevel=04\r\n");
  EXPECT_EQ(env.ReadFile(m.Inst("log/Historie.alt")), "Zeile\r\n");
  EXPECT_EQ(env.Started(), (std::vector<testing::StartedProgram>{
                               {m.Inst("ZEXEC32.EXE"), {m.Inst("ZEXEC32.EXE"), "-e"}}}));
  EXPECT_TRUE(real.DirectoryExists(m.Inst("sub/neu")));
  EXPECT_TRUE(real.FileExists(m.Inst("sub/server.ini")));
  EXPECT_EQ(real.ReadKey(m.Inst("SERVER.INI"), "Installation", "Clientlevel"), "05");
  EXPECT_TRUE(real.DeleteFile(m.Inst("sub/server.ini")));
  EXPECT_FALSE(real.FileExists(m.Inst("SUB/Server.ini")));
  EXPECT_FALSE(m.OnTheDisk()) << "a change reached the machine's disk";
}

TEST(PlannedInstallation, LooksAtTheInstallationThroughTheEnvironmentItIsHanded) {
  InMemory m;
  MemoryEnv& env = m.env;
  env.MakeFile(m.Medium("A.TXT"), "neu");
  env.MakeFile(m.Inst("server.ini"), "[Installation]\r\nClientlevel=04\r\n");
  PlannedInstallation plan{env};
  EXPECT_EQ(&plan.Run().env, &env);
  EXPECT_EQ(plan.ReadKey(m.Inst("Server.ini"), "Installation", "Clientlevel"), "04");
  EXPECT_TRUE(plan.PlaceFile(m.Medium("a.txt"), m.Inst("A.TXT")));
  EXPECT_TRUE(plan.FileExists(m.Inst("a.txt")));
  ASSERT_EQ(plan.items().size(), 1u);
  EXPECT_EQ(plan.items()[0].action, PlanItem::Action::Create);
  EXPECT_EQ(plan.items()[0].source, m.Medium("A.TXT"));
  // Nothing changed in the environment, nor on the disk.
  EXPECT_EQ(env.ReadFile(m.Inst("A.TXT")), std::nullopt);
  EXPECT_FALSE(m.OnTheDisk());
}

}  // namespace
}  // namespace setup::copy
