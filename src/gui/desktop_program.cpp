#include "gui/desktop_program.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/paths.h"

namespace setup::gui {

DesktopProgram::DesktopProgram(const std::string& source_dir) {
  screen_.Attach(&main_window_, &progress_window_);
  main_window_.startIn(QString::fromStdString(platform::CurrentDirectory()));
  form_.FormCreate(source_dir);
  // The directory it starts in may hold an installation whose last update was interrupted.
  form_.DirectoryOpened();
}

void DesktopProgram::Show() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    main_window_.move(area.center() - main_window_.rect().center());
    progress_window_.move(area.center() - progress_window_.rect().center());
  }
  main_window_.show();
}

}  // namespace setup::gui
