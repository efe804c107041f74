#include "app/form1.h"

#include "app/selected_mode.h"
#include "modes/comm_server.h"
#include "modes/server_update.h"
#include "modes/unix_workstation.h"
#include "platform/folder_lock.h"
#include "platform/installation_links.h"
#include "platform/io_error.h"
#include "platform/paths.h"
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
  release_ = ReadReleaseDescription(source_dir_, platform::ShortDateToday);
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
  std::string target_dir = screen_.DirLabel();
  if (!target_dir.empty() && target_dir.back() == '/') {
    target_dir.pop_back();
    screen_.SetDirLabel(target_dir);
  }
  // One run at a time per installation, from its first look at the installation to its end;
  // a second one waits here and says for whom.
  const platform::FolderLock run_lock(target_dir, [this](std::optional<pid_t> holder) {
    screen_.SetStatus(WaitingForOtherRun(holder));
    screen_.RepaintMainWindow();
  });
  // Links in the installation lead a change out of it only where its owner or root made them.
  const platform::InstallationLinks links(target_dir);
  const modes::Installation installation{progress_form_, *installation_, source_dir_,
                                         target_dir,     release_.info,  release_.start_date};
  switch (SelectedMode(release_.info)) {
    case table::InstallMode::UnixWorkstation:
      return modes::InstallUnixWorkstation(installation);
    case table::InstallMode::CommServer:
      return modes::InstallCommServer(installation);
    case table::InstallMode::Server:
      break;
  }
  return modes::InstallServer(installation);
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
