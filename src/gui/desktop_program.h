// The desktop program put together: the screen, TForm1 with its progress window, and the two
// windows that show them.
#pragma once

#include <string>

#include "app/form1.h"
#include "gui/form1_window.h"
#include "gui/progress_window.h"
#include "gui/qt_screen.h"

namespace setup::gui {

class DesktopProgram {
 public:
  // Creates the main window (running FormCreate with `source_dir`), then the progress window,
  // hidden. The directory list starts at the process's current directory.
  explicit DesktopProgram(const std::string& source_dir);

  // Shows the main window in the middle of the screen.
  void Show();

  QtScreen& screen() { return screen_; }
  app::TForm1& form() { return form_; }
  Form1Window& main_window() { return main_window_; }
  ProgressWindow& progress_window() { return progress_window_; }

 private:
  QtScreen screen_;
  app::TForm1 form_{screen_};
  Form1Window main_window_{form_, screen_};
  ProgressWindow progress_window_{form_.ProgressForm(), &main_window_};
};

}  // namespace setup::gui
