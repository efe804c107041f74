#include "copy/progress_form.h"

#include "platform/replacement_batch.h"

namespace setup::copy {

namespace {

// The percentage the gauge shows: rounded half to even, as the gauge always did, and kept
// within 0 to 100. The gauge advances by every block copied, so this is plain arithmetic
// rather than a change of the floating-point rounding mode and back.
int ShownPercent(long double percent) {
  if (percent >= 100.0L) return 100;
  if (percent <= 0.0L) return 0;
  const int whole = static_cast<int>(percent);
  const long double fraction = percent - static_cast<long double>(whole);  // exact
  return fraction > 0.5L || (fraction == 0.5L && whole % 2 == 1) ? whole + 1 : whole;
}

}  // namespace

void TProgressForm::AdvanceGauge(std::int64_t written) {
  cur_byte_ += written;
  long double percent = 100.0L;
  if (max_byte_ != 0) {
    // Division first, then the factor, as the gauge always computed it.
    percent = static_cast<long double>(cur_byte_) / static_cast<long double>(max_byte_) * 100.0L;
  }
  const int shown = ShownPercent(percent);
  if (shown != gauge_) {
    gauge_ = shown;
    screen_.SetGauge(shown);
  }
}

void TProgressForm::FormCreate() {
  cancelled_ = 0;
  cur_byte_ = 0;
}

bool TProgressForm::AskCancelQuestion() {
  // The answer may take the user any time; the files copied so far go in place first.
  if (run_ != nullptr) platform::PutWaitingReplacementsInPlaceBeforeAQuestion(*run_);
  return screen_.ShowMessage(MessageKind::Confirmation, kCancelQuestion, Buttons::YesNo) ==
         Answer::Yes;
}

TProgressForm::CloseAction TProgressForm::FormClose() {
  if (!AskCancelQuestion()) return CloseAction::None;
  cancelled_ = 1;
  cur_byte_ = 0;
  return CloseAction::Hide;
}

void TProgressForm::FormDeactivate() { cur_byte_ = 0; }

void TProgressForm::AbbrechenButtonClick() {
  if (!AskCancelQuestion()) return;
  cur_byte_ = 0;
  cancelled_ = 1;
  screen_.RequestEnd();
}

}  // namespace setup::copy
