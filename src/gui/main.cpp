// setup: the update installer on the desktop. It takes everything from the medium it was
// started from.
#include <QApplication>

#include "app/form1.h"
#include "gui/desktop_program.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Quenda Update");
  QApplication::setQuitOnLastWindowClosed(false);  // the end comes from the handlers

  setup::gui::DesktopProgram program(setup::app::SourceDirOf(setup::platform::ExecutablePath()));
  program.Show();
  return QApplication::exec();
}
