#include "modes/installation.h"

#include "platform/io_error.h"

namespace setup::modes {

std::string NoInstallationFound(std::string_view oem) {
  return "An der angegebenen Position wurde keine " + std::string(oem) + "-Installation gefunden";
}

std::optional<InstallOutcome> RunTable(const Installation& installation, table::InstallMode mode,
                                       std::string installed_edition) {
  copy::Screen& screen = installation.screen();
  screen.ShowProgress(true);
  table::TableRun run;
  run.mode = mode;
  run.source_dir = installation.source_dir;
  run.target_dir = installation.target_dir;
  run.installed_edition = std::move(installed_edition);
  // The loop takes its settings from run and leaves the number of copied files in it for the
  // status line below.
  const table::TableOutcome outcome =
      table::ProcessUpdateTable(installation.progress, installation.files, run);
  // Failure is tested before cancellation, so a run that is both counts as Failed and does not
  // request the end.
  if (outcome == table::TableOutcome::Failed) {
    screen.ShowProgress(false);
    return InstallOutcome::Failed;
  }
  if (installation.progress.Cancelled() == 1) {
    screen.RequestEnd();
    return InstallOutcome::Cancelled;
  }
  screen.ShowProgress(false);
  screen.SetStatus(std::to_string(run.copied_count) + " Dateien wurden kopiert!");
  return std::nullopt;
}

void ChangeDirectoryOrThrow(const Installation& installation, const std::string& dir) {
  if (const platform::Result changed = installation.files.ChangeDirectory(dir); !changed) {
    throw platform::IoError(changed.error(), dir);
  }
}

void StartFollowUp(const Installation& installation, const std::string& program,
                   const std::vector<std::string>& args) {
  installation.files.StartProgram(program, args);
}

}  // namespace setup::modes
