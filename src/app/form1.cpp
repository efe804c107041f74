#include "app/form1.h"

#include <variant>

#include "app/put_back.h"
#include "app/selected_mode.h"
#include "backup/backup_installation.h"
#include "backup/journal.h"
#include "backup/record_place.h"
#include "modes/comm_server.h"
#include "modes/server_update.h"
#include "modes/unix_workstation.h"
#include "platform/folder_lock.h"
#include "platform/installation_links.h"
#include "platform/interruption.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "platform/short_date.h"

namespace setup::app {

using copy::Buttons;
using copy::MessageKind;

std::string SourceDirOf(std::string_view executable_path) {
  // The executable's folder without its delimiter, so that the root is "" as OK leaves it.
  std::string folder = platform::FolderWithDelimiter(std::string(executable_path));
  if (!folder.empty()) folder.pop_back();
  return folder;
}

std::string WaitingForOtherRun(std::optional<pid_t> holder) {
  return "Warte auf das Ende " +
         (holder ? "des Laufs von Prozess " + std::to_string(*holder)
                 : std::string("eines Laufs")) +
         ", der diese Installation gerade ändert";
}

void TForm1::FormCreate(std::string source_dir) {
  progress_form_.FormCreate();
  source_dir_ = std::move(source_dir);
  try {
    platform::RunState& run = installation_->Run();
    release_ = ReadReleaseDescription(run, source_dir_,
                                      [&run] { return platform::ShortDateToday(run.env); });
  } catch (const platform::IoError&) {
    // Too large or unreadable: the window opens all the same, and OK reports why.
    release_unreadable_ = std::current_exception();
  }
  screen_.SetStatus(kChooseStatus);
  if (release_.info.OEM != "Quenda") screen_.SetFooter(release_.info.OEM);
  screen_.SetCaption(release_.info.OEM + " " + release_.info.Titel);
}

std::optional<modes::InstallOutcome> TForm1::Button1Click() {
  if (installing_) return std::nullopt;
  installing_ = true;
  modes::InstallOutcome outcome;
  try {
    outcome = RunMode();
  } catch (const platform::IoError& error) {
    // The default error report; the main window stays for another try.
    screen_.ShowProgress(false);
    screen_.ShowMessage(MessageKind::Error, error.what(), Buttons::Ok);
    installation_->Stopped(error.what());
    outcome = modes::InstallOutcome::Failed;
  }
  installing_ = false;
  return outcome;
}

modes::InstallOutcome TForm1::RunMode() {
  // A medium whose description cannot be read changes nothing.
  if (release_unreadable_) std::rethrow_exception(release_unreadable_);
  std::string target_dir = screen_.DirLabel();
  if (!target_dir.empty() && target_dir.back() == '/') {
    target_dir.pop_back();
    screen_.SetDirLabel(target_dir);
  }
  // The state of the run, handed to what holds a part of it: the installation's (a plan's is
  // the plan's own).
  platform::RunState& run = installation_->Run();
  // One run at a time per installation, from its first look at the installation to its end
  // (the put-back of an update that did not finish included); a second one waits here and says
  // for whom.
  const platform::FolderLock run_lock(run, target_dir, [this](std::optional<pid_t> holder) {
    screen_.SetStatus(WaitingForOtherRun(holder));
    screen_.RepaintMainWindow();
  });
  // Links in the installation lead a change out of it only where its owner or root made them.
  const platform::InstallationLinks links(run, target_dir);
  // From here on a put-back may follow: a signal ends the run, after the put-back.
  std::optional<platform::SignalsStopTheRun> signals_stop_the_run;
  if (!planning_) signals_stop_the_run.emplace();
  if (!PutBackUnfinishedUpdate(run, target_dir) || platform::SignalThatStoppedTheRun() != 0) {
    return modes::InstallOutcome::Failed;
  }
  // Without the switch a signal ends the run at once, as it always did.
  if (!AllOrNothing()) signals_stop_the_run.reset();

  // A whole update or none: the run is recorded as a backup (the one of --backup, else one
  // beside the installation), so that it can be put back whatever stops it.
  const bool whole = AllOrNothing() && !planning_;
  const std::string record_place = whole ? backup::RecordPlaceOf(run.env, target_dir) : "";
  std::unique_ptr<backup::BackupRecorder> own_record;
  if (whole) {
    if (const std::string refusal = StartRecord(run, target_dir, record_place, own_record);
        !refusal.empty()) {
      const std::string text =
          "Das Update kann nicht ganz oder gar nicht installiert werden, weil sein Protokoll " +
          record_place + " nicht angelegt werden kann: " + refusal +
          "\rAn der Installation wurde nichts geändert.";
      screen_.ShowMessage(MessageKind::Error, text, Buttons::Ok);
      installation_->Stopped(text);
      return modes::InstallOutcome::Failed;
    }
  }
  backup::BackupRecorder* recorder = backup_ ? backup_.get() : own_record.get();
  std::optional<backup::BackupInstallation> backed_up;
  if (recorder) backed_up.emplace(run, *installation_, *recorder);
  // With the switch, a signal ends the run as Abbrechen does (signals_stop_the_run), so that
  // the run is put back before the program ends.
  const modes::InstallOutcome outcome = RunModeThrough(
      backed_up ? static_cast<copy::TargetInstallation&>(*backed_up) : *installation_, target_dir);
  backed_up.reset();
  const bool installed =
      outcome == modes::InstallOutcome::Completed && platform::SignalThatStoppedTheRun() == 0;
  // A record of our own that goes once the update is installed needs no manifest.
  if (recorder && !(installed && own_record)) {
    try {
      recorder->Close(run);
    } catch (const std::exception& error) {
      // The journal alone still says what to put back; only a backup of --backup, which
      // stays, is reported unclosed.
      if (backup_) backup_not_closed_ = error.what();
    }
  }
  own_record.reset();
  if (!whole) return outcome;

  if (!installed) {
    screen_.ShowProgress(false);
    if (!PutBack(run, screen_, backup_ ? backup_->dir() : record_place, target_dir,
                 "Das Update wurde nicht vollständig installiert. Die Installation ist "
                 "zurückgesetzt",
                 "Das Update wurde nicht vollständig installiert, und die Installation konnte "
                 "nicht ganz zurückgesetzt werden")) {
      return modes::InstallOutcome::Failed;
    }
  }
  // The update is installed, or put back: its record goes (a backup of --backup stays).
  backup::RemoveRecord(run, record_place);
  return outcome;
}

std::string TForm1::StartRecord(platform::RunState& run, const std::string& target_dir,
                                const std::string& place,
                                std::unique_ptr<backup::BackupRecorder>& own_record) {
  if (place.empty()) return "die Installation hat kein übergeordnetes Verzeichnis";
  if (backup_) {
    // The backup of --backup is the record; the place leads the next start to it.
    try {
      backup::LinkRecordPlace(run, place, backup_->dir());
    } catch (const platform::IoError& error) {
      return error.what();
    }
    return "";
  }
  auto started = backup::BackupRecorder::Start(run.env, place, target_dir);
  if (auto* refusal = std::get_if<std::string>(&started)) return *refusal;
  own_record = std::move(std::get<std::unique_ptr<backup::BackupRecorder>>(started));
  return "";
}

modes::InstallOutcome TForm1::RunModeThrough(copy::TargetInstallation& files,
                                             const std::string& target_dir) {
  const modes::Installation installation{progress_form_, files,         source_dir_,
                                         target_dir,     release_.info, release_.start_date};
  try {
    switch (SelectedMode(release_.info)) {
      case table::InstallMode::UnixWorkstation:
        return modes::InstallUnixWorkstation(installation);
      case table::InstallMode::CommServer:
        return modes::InstallCommServer(installation);
      case table::InstallMode::Server:
        break;
    }
    return modes::InstallServer(installation);
  } catch (const platform::IoError& error) {
    // The default error report; the main window stays for another try.
    screen_.ShowProgress(false);
    screen_.ShowMessage(MessageKind::Error, error.what(), Buttons::Ok);
    files.Stopped(error.what());
    return modes::InstallOutcome::Failed;
  }
}

bool TForm1::PutBackUnfinishedUpdate(platform::RunState& run, const std::string& target_dir) {
  std::optional<backup::UnfinishedUpdate> unfinished;
  try {
    unfinished = backup::FindUnfinishedUpdate(run.env, target_dir);
  } catch (const backup::BackupError& error) {
    const std::string text =
        std::string("Die Installation wird nicht aktualisiert: ") + error.what();
    screen_.ShowMessage(MessageKind::Error, text, Buttons::Ok);
    installation_->Stopped(text);
    return false;
  }
  if (!unfinished) return true;
  const std::string update = "Das am " + unfinished->when + " unterbrochene Update";
  if (planning_) {
    installation_->PutBackFirst(
        unfinished->backup_dir,
        "das am " + unfinished->when + " unterbrochene Update wird zuerst zurückgesetzt");
    return true;
  }
  if (!PutBack(run, screen_, unfinished->backup_dir, target_dir, update + " ist zurückgesetzt",
               update + " konnte nicht zurückgesetzt werden")) {
    installation_->Stopped(update + " konnte nicht zurückgesetzt werden");
    return false;
  }
  backup::RemoveRecord(run, backup::RecordPlaceOf(run.env, target_dir));
  return true;
}

std::string InterruptedUpdateStatus(const std::string& when) {
  return "Das letzte Update dieser Installation wurde am " + when +
         " unterbrochen; OK setzt es zuerst zurück";
}

void TForm1::DirectoryOpened() {
  if (installing_) return;
  std::string dir = screen_.DirLabel();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::optional<backup::UnfinishedUpdate> unfinished;
  try {
    unfinished = backup::FindUnfinishedUpdate(installation_->Run().env, dir);
  } catch (const std::exception&) {
    // OK says what is wrong with the place; the list only looks.
  }
  if (unfinished) {
    screen_.SetStatus(InterruptedUpdateStatus(unfinished->when));
    interrupted_shown_ = true;
  } else if (interrupted_shown_) {
    screen_.SetStatus(kChooseStatus);
    interrupted_shown_ = false;
  }
}

void TForm1::Button2Click() {
  if (installing_) {
    progress_form_.AbbrechenButtonClick();
  } else {
    screen_.RequestEnd();
  }
}

void TForm1::HilfeButtonClick() {
  if (installing_) return;
  const ReleaseInfo& info = release_.info;
  auto inform = [this](const std::string& text) {
    screen_.ShowMessage(MessageKind::Information, text, Buttons::Ok);
  };
  if (info.KS == "Ja")
    inform("Hiermit aktualisieren Sie den Kommunikations-Server mit " + info.Text);
  if (info.Unix == "Ja") inform("Hiermit aktualisieren Sie die Unix Workstation mit " + info.Text);
  if (info.KS == "Nein" && info.Unix == "Nein") {
    inform("Hiermit aktualisieren Sie " + info.OEM + " auf folgende Version:\r" +
           "   CD-Stand    :  " + info.Datum + "\r" + "   Applikation :  " + info.APPL + "\r" +
           "   Release     :  " + info.Release + "\r" + "   Patch        :  " + info.Patch + "\r" +
           "   Update      :  " + info.Text + " ");
  }
}

}  // namespace setup::app
