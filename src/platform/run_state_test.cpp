#include "platform/run_state.h"

#include <gtest/gtest.h>

#include <optional>

namespace setup::platform {
namespace {

// The run in place is the one made last of those that have not ended; one that ends out of
// that order leaves the others as they were.
TEST(RunState, TheRunMadeLastIsInPlaceUntilItEnds) {
  ASSERT_EQ(RunState::InPlace(), nullptr);
  std::optional<RunState> first;
  first.emplace();
  EXPECT_EQ(RunState::InPlace(), &*first);
  {
    const RunState second;
    EXPECT_EQ(RunState::InPlace(), &second);
  }
  EXPECT_EQ(RunState::InPlace(), &*first);

  std::optional<RunState> third;
  third.emplace();
  first.reset();
  EXPECT_EQ(RunState::InPlace(), &*third);
  third.reset();
  EXPECT_EQ(RunState::InPlace(), nullptr);
}

// Code that a run calls joins it; called on its own, it has a run of its own while it works.
TEST(JoinedRun, JoinsTheRunInPlaceOrMakesOneForItsLifetime) {
  {
    const JoinedRun alone;
    EXPECT_EQ(RunState::InPlace(), &alone.get());
    const JoinedRun inner;
    EXPECT_EQ(&inner.get(), &alone.get());
  }
  EXPECT_EQ(RunState::InPlace(), nullptr);

  RunState run;
  const JoinedRun joined;
  EXPECT_EQ(&joined.get(), &run);
  EXPECT_EQ(RunState::InPlace(), &run);
}

}  // namespace
}  // namespace setup::platform
