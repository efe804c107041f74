#include "copy/progress_form.h"

#include <cfenv>
#include <cmath>

#include "platform/replacement_batch.h"

namespace setup::copy {

void TProgressForm::AdvanceGauge(std::int64_t written) {
  cur_byte_ += written;
  long double percent = 100.0L;
  if (max_byte_ != 0) {
    // Division first, then the factor, as the gauge always computed it.
    percent = static_cast<long double>(cur_byte_) / static_cast<long double>(max_byte_) * 100.0L;
  }
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);  // half to even
  const long double rounded = std::nearbyint(percent);
  std::fesetround(saved);
  const int shown = rounded > 100.0L ? 100 : rounded < 0.0L ? 0 : static_cast<int>(rounded);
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
  platform::PutWaitingReplacementsInPlaceBeforeAQuestion();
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
