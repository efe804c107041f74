// The desktop program put together: the screen, TForm1 with its progress window, and the two
// windows that show them; and, for an installation the user may not change, the run in the
// helper that gains the administrator's rights through pkexec.
#pragma once

#include <string>

#include "app/form1.h"
#include "gui/form1_window.h"
#include "gui/helper_run.h"
#include "gui/progress_window.h"
#include "gui/qt_screen.h"
#include "platform/env.h"

namespace setup::gui {

class DesktopProgram {
 public:
  // Creates the main window (running FormCreate with `source_dir`), then the progress window,
  // hidden. The directory list starts at the process's current directory. Everything the
  // program does goes through `env`.
  DesktopProgram(platform::Env& env, const std::string& source_dir);

  // Shows the main window in the middle of the screen.
  void Show();

  QtScreen& screen() { return screen_; }
  HelperRun& helper() { return helper_; }
  // Runs every update through the helper, whatever the rights (tests, which run as root).
  void SetAlwaysThroughHelper() { always_through_helper_ = true; }
  app::TForm1& form() { return form_; }
  Form1Window& main_window() { return main_window_; }
  ProgressWindow& progress_window() { return progress_window_; }

 private:
  platform::Env& env_;
  QtScreen screen_;
  app::TForm1 form_{screen_, env_};
  Form1Window main_window_{form_, screen_, env_};
  ProgressWindow progress_window_{form_.ProgressForm(), &main_window_};
  HelperRun helper_{screen_};
  bool always_through_helper_ = false;
};

}  // namespace setup::gui
