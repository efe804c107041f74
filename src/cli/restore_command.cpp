#include "cli/restore_command.h"

#include <optional>

#include "app/form1.h"
#include "backup/journal.h"
#include "backup/restore.h"
#include "cli/exit_status.h"
#include "platform/folder_lock.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::cli {
namespace {

void WriteOutcome(Transcript& transcript, const char* outcome, const backup::RestoreReport& report,
                  const std::optional<std::string>& message) {
  WriteRestoreEvent(transcript, {.outcome = outcome,
                                 .files_put_back = report.files_put_back,
                                 .removed = report.removed,
                                 .conflicts = report.conflicts,
                                 .folders_left = report.folders_left,
                                 .message = message});
}

}  // namespace

void WriteRestoreEvent(Transcript& transcript, const copy::PutBackReport& report) {
  transcript.Write(JsonLine("restore")
                       .Add("outcome", report.outcome)
                       .Add("files_put_back", report.files_put_back)
                       .Add("removed", report.removed)
                       .Add("conflicts", report.conflicts)
                       .Add("folders_left", report.folders_left)
                       .AddOptional("message", report.message));
}

// Names both files without checking here that either exists.
std::vector<std::string> FilesReadByRestore(const std::string& backup_dir) {
  return {platform::JoinPath(backup_dir, backup::kJournalName),
          platform::JoinPath(backup_dir, backup::kManifestName)};
}

int RunRestore(platform::Env& env, const std::string& backup_dir, const std::string& target_dir,
               std::FILE* out, std::FILE* err, Transcript& transcript) {
  // The restore is a run of its own: no run or other restore changes the installation
  // meanwhile.
  platform::RunState run(env);
  backup::RestoreReport report;
  if (!platform::DirectoryExists(run, target_dir)) {
    const std::string message = "die Installation " + target_dir + " ist kein Verzeichnis";
    std::fprintf(err, "setup-cli: %s\n", message.c_str());
    WriteOutcome(transcript, "unusable", report, message);
    return kExitUsage;
  }
  const platform::FolderLock lock(
      run, target_dir,
      [err](std::optional<pid_t> holder) {
        std::fprintf(err, "setup-cli: %s\n", app::WaitingForOtherRun(holder).c_str());
      },
      [err](std::optional<pid_t> holder) {
        std::fprintf(err,
                     "setup-cli: die Installation ist von Prozess %d eines anderen Benutzers "
                     "gesperrt; darauf wird nicht gewartet\n",
                     holder ? static_cast<int>(*holder) : 0);
      });
  try {
    report = backup::Restore(run, backup_dir, target_dir);
  } catch (const backup::BackupError& error) {
    std::fprintf(err, "setup-cli: %s\n", error.what());
    WriteOutcome(transcript, "unusable", report, error.what());
    return kExitUsage;
  } catch (const platform::IoError& error) {
    std::fprintf(err,
                 "setup-cli: %s\nsetup-cli: die Installation ist erst zum Teil "
                 "zurückgesetzt; --restore erneut aufrufen\n",
                 error.what());
    WriteOutcome(transcript, "failed", report, error.what());
    return kExitFailed;
  }
  if (!report.conflicts.empty()) {
    for (const std::string& conflict : report.conflicts) {
      std::fprintf(err, "setup-cli: %s\n", conflict.c_str());
    }
    std::fprintf(err, "setup-cli: nichts wurde zurückgesetzt\n");
    WriteOutcome(transcript, "conflict", report, std::nullopt);
    return kExitFailed;
  }
  for (const std::string& folder : report.folders_left) {
    std::fprintf(err,
                 "setup-cli: das Verzeichnis %s bleibt: es enthält Dateien, die nicht vom "
                 "Update stammen\n",
                 folder.c_str());
  }
  std::fprintf(out,
               "Die Installation %s ist zurückgesetzt: %d Dateien zurückgeschrieben, %d Dateien "
               "und Verzeichnisse entfernt.\n",
               target_dir.c_str(), report.files_put_back, report.removed);
  WriteOutcome(transcript, "restored", report, std::nullopt);
  return kExitCompleted;
}

}  // namespace setup::cli
