// setup-autorun: runs the desktop program on a medium and an installation as a user would who
// presses OK and answers every message box at once (OK, and No to every question, so a cancel
// question lets the copy go on), and reports how long the installation took. It is the desktop
// program's half of speed measurements; run it on a display or on Qt's offscreen platform.
// Usage: setup-autorun [--through-helper] [--transcript FILE] [--screenshot FILE]
//                      MEDIUM INSTALLATION
// --through-helper runs the update in the helper (setup-cli --desktop-helper, started
// directly) whatever the rights; an installation the user may not change runs there anyway,
// through pkexec. --transcript writes the helper's transcript to FILE; --screenshot saves a
// picture of the progress window (PNG) while it shows a file.
// Prints on stdout: the seconds from OK to the end, the delivery points of the copy (one per
// 2048-byte block) and the passes of the event loop (both 0 when the copy ran in the helper).
// Exit status 0 when the installation ran to its end, 1 otherwise, 64 for bad usage.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "gui/desktop_program.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/run_state.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  bool through_helper = false;
  QString transcript, screenshot;
  int arg = 1;
  for (; arg < argc && std::string_view(argv[arg]).starts_with("--"); ++arg) {
    const std::string_view option = argv[arg];
    if (option == "--through-helper") {
      through_helper = true;
    } else if ((option == "--transcript" || option == "--screenshot") && arg + 1 < argc) {
      (option == "--transcript" ? transcript : screenshot) = QString::fromLocal8Bit(argv[++arg]);
    } else {
      arg = argc;  // unknown: the usage
    }
  }
  if (argc - arg != 2) {
    std::fprintf(stderr,
                 "Usage: setup-autorun [--through-helper] [--transcript FILE] "
                 "[--screenshot FILE] MEDIUM INSTALLATION\n");
    return 64;
  }
  const std::string medium = QDir(QString::fromLocal8Bit(argv[arg])).absolutePath().toStdString();
  setup::platform::Env& env = setup::platform::PosixEnvironment();
  {
    // The installation is entered in a run of its own, before the program's.
    setup::platform::RunState run(env);
    if (!setup::platform::ChangeDirectory(run, argv[arg + 1])) {
      std::fprintf(stderr, "setup-autorun: cannot open %s\n", argv[arg + 1]);
      return 1;
    }
  }

  setup::gui::DesktopProgram program(env, medium);
  if (through_helper) {
    program.SetAlwaysThroughHelper();
    program.helper().SetLauncher({});
  }
  if (!transcript.isEmpty()) program.helper().SetTranscript(transcript);
  QTimer picture;
  if (!screenshot.isEmpty()) {
    // Taken once the progress window shows a file's name.
    QObject::connect(&picture, &QTimer::timeout, [&] {
      const auto* name = program.progress_window().findChild<QLabel*>("Dateiname");
      if (!program.progress_window().isVisible() || name == nullptr ||
          name->text() == "Dateiname") {
        return;
      }
      picture.stop();
      program.progress_window().grab().save(screenshot, "PNG");
    });
    picture.start(2);
  }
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
