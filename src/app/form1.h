// The main window's state and handlers: start-up, OK, Abbruch and Hilfe. The window itself is
// drawn by the front end, which calls these handlers and implements the Screen.
#pragma once

#include <sys/types.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/release_info.h"
#include "backup/backup_recorder.h"
#include "copy/progress_form.h"
#include "copy/real_installation.h"
#include "modes/installation.h"

namespace setup::app {

// The status text the main window shows until OK is pressed.
inline constexpr std::string_view kChooseStatus =
    "Bestätigen Sie Ihre Wahl mit der OK-Taste oder beenden Sie mit der Abbruch-Taste";

// The status text for a chosen installation whose last update, of `when`, was interrupted.
std::string InterruptedUpdateStatus(const std::string& when);

// What a run says while it waits for another run into the same installation (`holder`, the
// other run's process where it is known) to end.
std::string WaitingForOtherRun(std::optional<pid_t> holder);

// SourceDir for a program at `executable_path`: the path up to its last delimiter, without
// that delimiter.
std::string SourceDirOf(std::string_view executable_path);

class TForm1 {
 public:
  // A window whose runs go through `env`.
  TForm1(copy::Screen& screen, platform::Env& env)
      : screen_(screen), progress_form_(screen), real_installation_(progress_form_, env) {}

  copy::TProgressForm& ProgressForm() { return progress_form_; }

  // The installation as a run changes it: every change carried out at once.
  copy::RealInstallation& RealInstallation() { return real_installation_; }
  // From now on OK plans the update into `planned` instead of running it: nothing on disk
  // changes. `planned` must outlive this window.
  void PlanWith(copy::TargetInstallation& planned) {
    installation_ = &planned;
    planning_ = true;
  }
  // From now on OK records in `recorder` what undoes each change it makes (--backup), and
  // closes the backup when the run ends.
  void BackUpInto(std::unique_ptr<backup::BackupRecorder> recorder) {
    backup_ = std::move(recorder);
  }
  // Why the backup could not be closed after the last run (its journal still describes every
  // change); nothing when it was, or there was none.
  const std::optional<std::string>& BackupNotClosed() const { return backup_not_closed_; }
  // Whether an update that does not finish puts the installation back: the medium says so
  // (`AllesOderNichts=Ja`), or the front end turned it on for this program with
  // SetAllOrNothing.
  bool AllOrNothing() const { return all_or_nothing_ || release_.info.AllesOderNichts == "Ja"; }
  void SetAllOrNothing() { all_or_nothing_ = true; }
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
  //
  // Before anything changes, an update of the installation that a kill, a crash or a power cut
  // left unfinished is put back (a plan lists that). With AllOrNothing(), an update that does
  // not end installed (cancelled, refused, failed, or stopped by a signal that
  // platform::SignalsStopTheRun noted) puts back everything it changed before OK returns; it
  // then returns what it would have returned otherwise, or Failed when the put-back failed.
  std::optional<modes::InstallOutcome> Button1Click();

  // The user opened another directory in the list: when it holds an installation whose last
  // update was interrupted (a kill, a crash, a power cut), the status line says so, since OK
  // will put it back first; when the next one does not, the status line asks for the choice
  // again.
  void DirectoryOpened();

  // Abbruch: ends the program; during an installation it asks the cancel question instead.
  void Button2Click();

  // Hilfe: tells what the medium installs. Does nothing during an installation.
  void HilfeButtonClick();

 private:
  modes::InstallOutcome RunMode();
  // The mode, with every change made through `files`; an input/output error that stops it is
  // shown as the default error report.
  modes::InstallOutcome RunModeThrough(copy::TargetInstallation& files,
                                       const std::string& target_dir);
  // Starts the record of a whole-or-none run into `target_dir` at `place`: the place links to
  // the backup of --backup, or holds a record of its own, handed out in `own_record`. Returns
  // why it cannot be made, or "" when it is.
  std::string StartRecord(platform::RunState& run, const std::string& target_dir,
                          const std::string& place,
                          std::unique_ptr<backup::BackupRecorder>& own_record);
  // Puts back the update that did not finish in `target_dir` (a plan lists it). Returns false
  // when it could not: the installation must not be changed then.
  bool PutBackUnfinishedUpdate(platform::RunState& run, const std::string& target_dir);

  copy::Screen& screen_;
  copy::TProgressForm progress_form_;
  copy::RealInstallation real_installation_;
  copy::TargetInstallation* installation_ = &real_installation_;
  std::string source_dir_;
  ReleaseDescription release_;
  // Patch.Ini beyond its limit or unreadable: the window shows the defaults, and a run stops
  // with this error.
  std::exception_ptr release_unreadable_;
  bool installing_ = false;
  bool planning_ = false;
  bool interrupted_shown_ = false;  // the status line tells of an interrupted update
  bool all_or_nothing_ = false;
  std::unique_ptr<backup::BackupRecorder> backup_;
  std::optional<std::string> backup_not_closed_;
};

}  // namespace setup::app
