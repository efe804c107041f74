// setup-autorun: runs the desktop program on a medium and an installation as a user would who
// presses OK and answers every message box at once (OK, and No to every question, so a cancel
// question lets the copy go on), and reports how long the installation took. It is the desktop
// program's half of speed measurements; run it on a display or on Qt's offscreen platform.
// Usage: setup-autorun MEDIUM INSTALLATION
// Prints on stdout: the seconds from OK to the end, the delivery points of the copy (one per
// 2048-byte block) and the passes of the event loop. Exit status 0 when the installation ran
// to its end, 1 otherwise, 64 for bad usage.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdio>

#include "gui/desktop_program.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "Usage: setup-autorun MEDIUM INSTALLATION\n");
    return 64;
  }
  const std::string medium = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toStdString();
  if (!setup::platform::ChangeDirectory(argv[2])) {
    std::fprintf(stderr, "setup-autorun: cannot open %s\n", argv[2]);
    return 1;
  }

  setup::gui::DesktopProgram program(medium);
  program.screen().SetAutomaticAnswer(
      [](setup::copy::MessageKind, const std::string& text, setup::copy::Buttons buttons) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return buttons == setup::copy::Buttons::YesNo ? setup::copy::Answer::No
                                                      : setup::copy::Answer::Ok;
      });
  int deliveries = 0;
  program.screen().on_deliver = [&deliveries](int delivery) { deliveries = delivery; };
  program.Show();
  QApplication::processEvents();

  auto* ok = program.main_window().findChild<QPushButton*>("Button1");
  QElapsedTimer elapsed;
  elapsed.start();
  ok->click();
  const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
  std::printf("%.3f s, %d deliveries, %d event-loop passes\n", seconds, deliveries,
              program.screen().eventLoopPasses());
  const bool finished =
      program.screen().endRequested() && program.form().ProgressForm().Cancelled() == 0;
  return finished ? 0 : 1;
}
