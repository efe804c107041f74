#include "app/put_back.h"

#include "backup/journal.h"
#include "backup/restore.h"
#include "platform/io_error.h"

namespace setup::app {

using copy::Buttons;
using copy::MessageKind;

bool PutBack(platform::RunState& run, copy::Screen& screen, const std::string& backup_dir,
             const std::string& target_dir, std::string_view done, std::string_view failed) {
  copy::PutBackReport report;
  try {
    const backup::RestoreReport restored = backup::Restore(run, backup_dir, target_dir);
    report.files_put_back = restored.files_put_back;
    report.removed = restored.removed;
    report.conflicts = restored.conflicts;
    report.folders_left = restored.folders_left;
    report.outcome = restored.conflicts.empty() ? "restored" : "conflict";
  } catch (const backup::BackupError& error) {
    report.outcome = "unusable";
    report.message = error.what();
  } catch (const platform::IoError& error) {
    report.outcome = "failed";
    report.message = error.what();
  }
  if (report.outcome == "restored") {
    std::string text = std::string(done) + ": " + std::to_string(report.files_put_back) +
                       " Dateien zurückgeschrieben, " + std::to_string(report.removed) +
                       " Dateien und Verzeichnisse entfernt.";
    for (const std::string& folder : report.folders_left) {
      text += "\rDas Verzeichnis " + folder +
              " bleibt: es enthält Dateien, die nicht vom Update stammen.";
    }
    screen.ShowMessage(MessageKind::Information, text, Buttons::Ok);
    screen.InstallationPutBack(report);
    return true;
  }
  std::string text = std::string(failed) + ":";
  for (const std::string& conflict : report.conflicts) text += "\r" + conflict;
  if (report.message) text += "\r" + *report.message;
  text += "\rDas Zurücksetzen wird beim nächsten Start erneut versucht.";
  screen.ShowMessage(MessageKind::Error, text, Buttons::Ok);
  screen.InstallationPutBack(report);
  return false;
}

}  // namespace setup::app
