/*
 * Drives the progress window's state without a window: a recording screen supplies the answers and
 * keeps the percentages, messages and requests to end that reach it. The gauge tests feed byte
 * counts and check rounding, limits and redraws; the handler tests start from a count that is not
 * 0, so that a reset can be told from no change.
 */
#include "copy/progress_form.h"

#include <gtest/gtest.h>

#include "testing/recording_screen.h"

namespace setup::copy {
namespace {

using setup::testing::RecordingScreen;

// A half goes to the even neighbour: 12.5 gives 12, but 37.5 gives 38. Size -10 with 5 bytes comes
// to -50 percent and is held at 0.
TEST(Gauge, RoundsHalfToEvenAndStaysWithinItsRange) {
  static const struct {
    std::int64_t max_byte;
    std::int64_t cur_byte;
    int shown;
  } cases[] = {
      {16384, 2048, 12},   // 12.5
      {16384, 6144, 38},   // 37.5
      {16384, 10240, 62},  // 62.5
      {3, 1, 33},
      {3, 2, 67},
      {4000, 5000, 100},  // more written than expected
      {-10, 5, 0},        // a negative size
      {0, 0, 100},        // an empty file is complete at once
      {5'000'000'000, 2'500'000'000, 50},
  };
  // A new form for each case, because AdvanceGauge adds to the count already there.
  for (const auto& c : cases) {
    RecordingScreen screen;
    TProgressForm progress(screen);
    progress.SetMaxByte(c.max_byte);
    progress.AdvanceGauge(c.cur_byte);
    EXPECT_EQ(progress.Gauge(), c.shown) << c.cur_byte << " of " << c.max_byte;
  }
}

TEST(Gauge, IsRedrawnOnlyWhenThePercentageChanges) {
  RecordingScreen screen;
  TProgressForm progress(screen);
  progress.SetMaxByte(1000);
  // The count runs 5, 10, 13, 413, 413, 1000, 1000. The first 0.5 percent rounds to 0, which the
  // gauge already has, so nothing is drawn; 1.3 stays at 1, and 41.3 gives 41.
  for (int step : {5, 5, 3, 400, 0, 587, 0}) progress.AdvanceGauge(step);
  EXPECT_EQ(screen.gauges(), (std::vector<int>{1, 41, 100}));
}

TEST(ProgressHandlers, AskTheCancelQuestionAndActOnlyOnYes) {
  static const struct {
    const char* handler;
    Answer answer;
    std::uint8_t cancelled;
    std::int64_t cur_byte;
    int end_requests;
  } cases[] = {
      {"Abbrechen", Answer::Yes, 1, 0, 1},
      {"Abbrechen", Answer::No, 0, 700, 0},
      {"close box", Answer::Yes, 1, 0, 0},  // hides the window, but does not end the program
      {"close box", Answer::No, 0, 700, 0},
  };
  for (const auto& c : cases) {
    RecordingScreen screen;
    TProgressForm progress(screen);
    progress.FormCreate();
    // Set after FormCreate, which puts the count back to 0.
    progress.SetCurByte(700);
    // The answer must be waiting before the handler runs, since the handler asks within the call.
    screen.AnswerQuestions({c.answer});
    if (std::string(c.handler) == "Abbrechen") {
      progress.AbbrechenButtonClick();
    } else {
      EXPECT_EQ(progress.FormClose(), c.answer == Answer::Yes ? TProgressForm::CloseAction::Hide
                                                              : TProgressForm::CloseAction::None);
    }
    ASSERT_EQ(screen.messages().size(), 1u);
    EXPECT_EQ(screen.messages()[0].kind, MessageKind::Confirmation);
    EXPECT_EQ(screen.messages()[0].text, "Möchten Sie die Installation abbrechen ?");
    EXPECT_EQ(progress.Cancelled(), c.cancelled) << c.handler;
    EXPECT_EQ(progress.CurByte(), c.cur_byte) << c.handler;
    EXPECT_EQ(screen.end_requests(), c.end_requests) << c.handler;
  }
}

TEST(ProgressHandlers, DeactivationRestartsTheCount) {
  RecordingScreen screen;
  TProgressForm progress(screen);
  progress.SetCurByte(4096);
  progress.FormDeactivate();
  EXPECT_EQ(progress.CurByte(), 0);
  EXPECT_TRUE(screen.messages().empty());
}

}  // namespace
}  // namespace setup::copy
