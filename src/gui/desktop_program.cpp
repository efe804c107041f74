#include "gui/desktop_program.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/administrator_rights.h"
#include "platform/paths.h"

namespace setup::gui {

DesktopProgram::DesktopProgram(platform::Env& env, const std::string& source_dir) : env_(env) {
  screen_.Attach(&main_window_, &progress_window_);
  helper_.SetHelperProgram(
      HelperProgramFor(QString::fromStdString(platform::ExecutablePath(env_))));
  main_window_.setOkElsewhere([this] {
    if (helper_.running()) return true;  // no second run inside one
    const std::string target = main_window_.targetDir().toStdString();
    if (form_.Installing() ||
        (!always_through_helper_ && !app::FolderNeedingAdministrator(env_, target))) {
      return false;
    }
    helper_.Run(form_.SourceDir(), target);
    return true;
  });
  main_window_.setCloseElsewhere([this] {
    helper_.Send(copy::relay::ToHelper::CloseMain);
    return helper_.running();
  });
  progress_window_.setRelay([this](copy::relay::ToHelper event) {
    helper_.Send(event);
    return helper_.running();
  });
  main_window_.startIn(QString::fromStdString(env_.CurrentDirectory()));
  form_.FormCreate(source_dir);
  // The directory it starts in may hold an installation whose last update was interrupted.
  form_.DirectoryOpened();
}

void DesktopProgram::Show() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // With an area of 1920 by 1080 at the origin, (959, 539) less (303, 208) puts the corner at
    // (656, 331).
    main_window_.move(area.center() - main_window_.rect().center());
    progress_window_.move(area.center() - progress_window_.rect().center());
  }
  main_window_.show();
}

}  // namespace setup::gui
