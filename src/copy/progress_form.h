// The progress window's state and handlers, shared by the copy engine, the table loops and the
// installation modes. The window itself is drawn by the front end through the Screen.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "copy/screen.h"
#include "platform/interruption.h"

namespace setup::platform {
struct RunState;
}

namespace setup::copy {

// The cancel question of Abbrechen and of the close box.
inline constexpr std::string_view kCancelQuestion = "Möchten Sie die Installation abbrechen ?";

class TProgressForm {
 public:
  explicit TProgressForm(Screen& screen) : screen_(screen) {}

  Screen& screen() const { return screen_; }

  // The run whose copies the window shows (a real installation's table scope sets it while its
  // replacement batch runs; nullptr outside): before the cancel question, the files waiting in
  // its batch go in place. Returns the run set before.
  platform::RunState* SetRunOfCopies(platform::RunState* run) { return std::exchange(run_, run); }

  // Size of the file being installed and bytes written of it; 64-bit, so files of 2 GiB and
  // more show a correct gauge.
  std::int64_t MaxByte() const { return max_byte_; }
  std::int64_t CurByte() const { return cur_byte_; }
  void SetMaxByte(std::int64_t value) { max_byte_ = value; }
  void SetCurByte(std::int64_t value) { cur_byte_ = value; }

  // True iff PrepareGauge has recorded a size since the window was created; an InstallFile
  // before that is refused. (A recorded size of 0 is an empty file, not a missing one.)
  bool GaugePrepared() const { return gauge_prepared_; }
  void MarkGaugePrepared() { gauge_prepared_ = true; }

  // 1 once the installation is to end; never goes back to 0. A signal that a run which must be
  // whole or nothing noted (platform::SignalsStopTheRun) ends it as Abbrechen does.
  std::uint8_t Cancelled() const {
    return platform::SignalThatStoppedTheRun() != 0 ? 1 : cancelled_;
  }
  void Cancel() { cancelled_ = 1; }

  // The percentage Gauge1 shows.
  int Gauge() const { return gauge_; }

  // Adds `written` bytes to CurByte and shows the new percentage when it changed: CurByte
  // divided by MaxByte, times 100, in long double; rounded half to even; limited to 0..100.
  // An empty file (MaxByte 0) is complete at once and shows 100.
  void AdvanceGauge(std::int64_t written);

  // Window handlers.
  void FormCreate();
  enum class CloseAction { Hide, None };
  // The close box: asks the cancel question; Yes cancels and lets the window hide.
  CloseAction FormClose();
  // The main window took the focus from the progress window: the count starts again.
  void FormDeactivate();
  // Abbrechen: asks the cancel question; Yes cancels and asks the program to end.
  void AbbrechenButtonClick();

 private:
  bool AskCancelQuestion();

  Screen& screen_;
  platform::RunState* run_ = nullptr;
  std::int64_t max_byte_ = 0;
  std::int64_t cur_byte_ = 0;
  std::uint8_t cancelled_ = 0;
  bool gauge_prepared_ = false;
  int gauge_ = 0;
};

}  // namespace setup::copy
