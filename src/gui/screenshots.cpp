// setup-screenshots: runs the desktop program on a medium and an installation and saves
// pictures of its windows, for people to look at how they are drawn:
//   OUTDIR/main-window.png       the main window as it opens
//   OUTDIR/progress-window.png   the progress window in the middle of a copy
//   OUTDIR/main-window-copying.png  the main window at the same moment
// Usage: setup-screenshots MEDIUM INSTALLATION OUTDIR
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "gui/desktop_program.h"
#include "gui/gauge.h"
#include "platform/paths.h"

namespace {

bool Save(QWidget& widget, const QString& path) {
  QApplication::processEvents();
  const bool saved = widget.grab().save(path);
  std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "Usage: setup-screenshots MEDIUM INSTALLATION OUTDIR\n");
    return 64;
  }
  // Taken before the installation becomes the current directory.
  const QString out = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
  const std::string medium = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toStdString();
  QDir().mkpath(out);
  if (!setup::platform::ChangeDirectory(argv[2])) return 1;

  setup::gui::DesktopProgram program(medium);
  program.Show();
  bool ok = Save(program.main_window(), out + "/main-window.png");

  // Every box is answered at once: OK, and No to the cancel and retry questions.
  program.screen().SetAutomaticAnswer(
      [](setup::copy::MessageKind, const std::string&, setup::copy::Buttons buttons) {
        return buttons == setup::copy::Buttons::YesNo ? setup::copy::Answer::No
                                                      : setup::copy::Answer::Ok;
      });
  bool taken = false;
  program.screen().on_deliver = [&](int) {
    const int percent = program.progress_window().gauge()->value();
    if (taken || percent < 30 || percent > 70) return;
    taken = true;
    ok = Save(program.progress_window(), out + "/progress-window.png") && ok;
    ok = Save(program.main_window(), out + "/main-window-copying.png") && ok;
  };
  program.form().Button1Click();
  return ok && taken ? 0 : 1;
}
