// The main window's state and handlers: start-up, OK, Abbruch and Hilfe. The window itself is
// drawn by the front end, which calls these handlers and implements the Screen.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/release_info.h"
#include "copy/progress_form.h"
#include "copy/real_installation.h"
#include "modes/installation.h"

namespace setup::app {

// The status text the main window shows until OK is pressed.
inline constexpr std::string_view kChooseStatus =
    "Bestätigen Sie Ihre Wahl mit der OK-Taste oder beenden Sie mit der Abbruch-Taste";

// What a run says while it waits for another run into the same installation (`holder`, the
// other run's process where it is known) to end.
std::string WaitingForOtherRun(std::optional<pid_t> holder);

// SourceDir for a program at `executable_path`: the path up to its last delimiter, without
// that delimiter.
std::string SourceDirOf(std::string_view executable_path);

class TForm1 {
 public:
  explicit TForm1(copy::Screen& screen) : screen_(screen), progress_form_(screen) {}

  copy::TProgressForm& ProgressForm() { return progress_form_; }

  // The installation as a run changes it: every change carried out at once.
  copy::RealInstallation& RealInstallation() { return real_installation_; }
  // From now on the installation is read and changed through `installation` (a plan of the
  // update, or a decorator of RealInstallation()); it must outlive this window.
  void SetInstallation(copy::TargetInstallation& installation) { installation_ = &installation; }
  const std::string& SourceDir() const { return source_dir_; }
  const ReleaseInfo& Release() const { return release_.info; }
  const std::string& StartDate() const { return release_.start_date; }
  bool Installing() const { return installing_; }

  // Start-up: takes SourceDir, reads the release description and StartDate, and sets the
  // status line, the footer (only when `OEM` is not "Quenda") and the caption.
  void FormCreate(std::string source_dir);

  // OK: removes one trailing delimiter from DirLabel and runs the installation mode that the
  // release description selects. An input/output error that stops the run is shown as the
  // default error report. Returns how the installation ended, or nothing when one is already
  // running (no second installation starts inside it).
  std::optional<modes::InstallOutcome> Button1Click();

  // Abbruch: ends the program; during an installation it asks the cancel question instead.
  void Button2Click();

  // Hilfe: tells what the medium installs. Does nothing during an installation.
  void HilfeButtonClick();

 private:
  modes::InstallOutcome RunMode();

  copy::Screen& screen_;
  copy::TProgressForm progress_form_;
  copy::RealInstallation real_installation_{progress_form_};
  copy::TargetInstallation* installation_ = &real_installation_;
  std::string source_dir_;
  ReleaseDescription release_;
  bool installing_ = false;
};

}  // namespace setup::app
