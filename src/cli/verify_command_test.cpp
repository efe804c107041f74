// The comparison of --verify on its own, on the in-memory file system.
#include "cli/verify_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run_state.h"
#include "testing/memory_env.h"

namespace setup::cli {
namespace {

using Action = copy::PlanItem::Action;

copy::PlanItem Item(Action action, const std::string& source = "", const std::string& target = "") {
  copy::PlanItem item;
  item.action = action;
  item.source = source;
  item.target = target;
  return item;
}

// Every target is looked at through the environment of the run the comparison is handed: the
// medium and the installation exist only there.
TEST(VerifyTargets, JudgesEachTargetInTheEnvironmentOfItsRun) {
  testing::MemoryEnv memory;
  memory.MakeFile("/medium/A.TXT", "a neu");
  memory.MakeFile("/medium/B.TXT", "b neu");
  memory.MakeFile("/medium/C.TXT", "c neu");
  memory.MakeFile("/medium/D.TXT", "d neu");
  memory.MakeFile("/inst/A.TXT", "a neu");
  memory.MakeFile("/inst/B.TXT", "b alt");  // as long as the medium's, other bytes
  memory.MakeFile("/inst/D.TXT", "d");
  memory.MakeFile("/inst/ZWILLING.TXT", "");
  const std::vector<copy::PlanItem> items = {
      Item(Action::Replace, "/medium/A.TXT", "/inst/A.TXT"),
      Item(Action::Replace, "/medium/B.TXT", "/inst/B.TXT"),
      Item(Action::Create, "/medium/C.TXT", "/inst/C.TXT"),
      Item(Action::Replace, "/medium/D.TXT", "/inst/D.TXT"),
      Item(Action::Delete, "", "/inst/ZWILLING.TXT"),
      Item(Action::Delete, "", "/inst/WEG.TXT"),
      Item(Action::Stop),
  };
  const TargetState expected[] = {TargetState::Installed, TargetState::Different,
                                  TargetState::Missing,   TargetState::Different,
                                  TargetState::Present,   TargetState::Installed,
                                  TargetState::NotReached};

  platform::RunState run(memory);
  const std::vector<VerifiedTarget> verified = VerifyTargets(run, items);
  ASSERT_EQ(verified.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(verified[i].item, &items[i]) << i;
    EXPECT_EQ(TargetStateName(verified[i].state), std::string(TargetStateName(expected[i])))
        << items[i].target;
  }
}

}  // namespace
}  // namespace setup::cli
