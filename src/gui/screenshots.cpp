// setup-screenshots: runs the desktop program on a medium and an installation and saves
// pictures of its windows, for people to look at how they are drawn:
//   OUTDIR/main-window.png       the main window as it opens
//   OUTDIR/progress-window.png   the progress window in the middle of a copy
//   OUTDIR/main-window-copying.png  the main window at the same moment
// and, given a second medium that asks for the whole update or none and its installation:
//   OUTDIR/put-back-message.png  the message after Abbrechen, once the installation is back
//   OUTDIR/main-window-interrupted.png  the main window on an installation whose last update
//                                       was interrupted
// Usage: setup-screenshots MEDIUM INSTALLATION OUTDIR [WHOLE_MEDIUM WHOLE_INSTALLATION]
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <variant>

#include "backup/backup_recorder.h"
#include "backup/record_place.h"
#include "gui/desktop_program.h"
#include "gui/gauge.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace {

using setup::platform::Env;

// Enters `folder` in a run of its own, before the program's; false when it cannot.
bool EnterFolder(Env& env, const char* folder) {
  setup::platform::RunState run(env);
  return setup::platform::ChangeDirectory(run, folder);
}

bool Save(QWidget& widget, const QString& path) {
  QApplication::processEvents();
  const bool saved = widget.grab().save(path);
  std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  return saved;
}

using setup::copy::Answer;
using setup::copy::Buttons;
using setup::copy::MessageKind;

// The whole update or none on `medium` and `installation`: Abbrechen during the copy, and the
// message box that says the installation is back; then the main window as it opens on the
// installation after a run that a power cut interrupted.
bool TakeWholeOrNone(Env& env, const std::string& medium, const char* installation,
                     const QString& out) {
  if (!EnterFolder(env, installation)) return false;
  const std::string inst = env.CurrentDirectory();
  bool ok = true;
  bool boxed = false;
  {
    setup::gui::DesktopProgram program(env, medium);
    program.Show();
    program.screen().SetAutomaticAnswer(
        [&](MessageKind, const std::string& text, Buttons buttons) -> std::optional<Answer> {
          if (buttons == Buttons::YesNo) return Answer::Yes;
          if (text.rfind("Das Update wurde nicht vollständig installiert", 0) != 0) {
            return Answer::Ok;
          }
          // The real box, grabbed once it is drawn, then closed.
          QTimer::singleShot(300, [&] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
              ok = Save(*box, out + "/put-back-message.png") && ok;
              boxed = true;
              box->accept();
            }
          });
          return std::nullopt;
        });
    program.screen().on_deliver = [&program](int delivery) {
      if (delivery == 3) {
        program.progress_window().findChild<QPushButton*>("AbbrechenButton")->click();
      }
    };
    program.form().Button1Click();
  }
  // What a run cut short by a power cut leaves: its record beside the installation.
  auto started =
      setup::backup::BackupRecorder::Start(env, setup::backup::RecordPlaceOf(env, inst), inst);
  auto* recorder = std::get_if<std::unique_ptr<setup::backup::BackupRecorder>>(&started);
  if (recorder == nullptr) return false;
  setup::platform::RunState run(env);
  (*recorder)->BeforeFile(run, "install", inst + "/HALB.DAT",
                          setup::backup::BackupRecorder::Keep::Link);
  (*recorder)->MakeDurable(run);
  std::ofstream(inst + "/HALB.DAT") << "halb";
  setup::gui::DesktopProgram program(env, medium);
  program.Show();
  ok = Save(program.main_window(), out + "/main-window-interrupted.png") && ok;
  return ok && boxed;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr,
                 "Usage: setup-screenshots MEDIUM INSTALLATION OUTDIR "
                 "[WHOLE_MEDIUM WHOLE_INSTALLATION]\n");
    return 64;
  }
  // Taken before the installation becomes the current directory.
  const QString out = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
  const std::string medium = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toStdString();
  const std::string whole_medium =
      argc == 6 ? QDir(QString::fromLocal8Bit(argv[4])).absolutePath().toStdString() : "";
  const std::string whole_installation =
      argc == 6 ? QDir(QString::fromLocal8Bit(argv[5])).absolutePath().toStdString() : "";
  QDir().mkpath(out);
  Env& env = setup::platform::PosixEnvironment();
  if (!EnterFolder(env, argv[2])) return 1;

  setup::gui::DesktopProgram program(env, medium);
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
  if (argc == 6) ok = TakeWholeOrNone(env, whole_medium, whole_installation.c_str(), out) && ok;
  return ok && taken ? 0 : 1;
}
