// setup: the update installer on the desktop. It takes everything from the medium it was
// started from.
#include <signal.h>

#include <QApplication>

#include "app/form1.h"
#include "gui/desktop_program.h"
#include "platform/env.h"
#include "platform/interruption.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Ended by a signal, the program leaves the file in hand as it was and exits with 128 + the
  // signal's number.
  setup::platform::EndCleanlyOnSignals({SIGINT, SIGTERM, SIGHUP});
  QApplication::setApplicationName("Quenda Update");
  QApplication::setQuitOnLastWindowClosed(false);  // the end comes from the handlers

  // Every call to the disk, the clock and the process table goes through this, handed on.
  setup::platform::Env& env = setup::platform::PosixEnvironment();
  setup::gui::DesktopProgram program(env,
                                     setup::app::SourceDirOf(setup::platform::ExecutablePath(env)));
  program.Show();
  return QApplication::exec();
}
