#include "cli/restore_command.h"

#include "app/form1.h"
#include "backup/journal.h"
#include "backup/restore.h"
#include "cli/exit_status.h"
#include "platform/folder_lock.h"
#include "platform/io_error.h"
#include "platform/paths.h"

namespace setup::cli {

int RunRestore(const std::string& backup_dir, const std::string& target_dir, std::FILE* out,
               std::FILE* err) {
  if (!platform::DirectoryExists(target_dir)) {
    std::fprintf(err, "setup-cli: die Installation %s ist kein Verzeichnis\n", target_dir.c_str());
    return kExitUsage;
  }
  // No run or other restore changes the installation meanwhile.
  const platform::FolderLock lock(target_dir, [err](std::optional<pid_t> holder) {
    std::fprintf(err, "setup-cli: %s\n", app::WaitingForOtherRun(holder).c_str());
  });
  backup::RestoreReport report;
  try {
    report = backup::Restore(backup_dir, target_dir);
  } catch (const backup::BackupError& error) {
    std::fprintf(err, "setup-cli: %s\n", error.what());
    return kExitUsage;
  } catch (const platform::IoError& error) {
    std::fprintf(err,
                 "setup-cli: %s\nsetup-cli: die Installation ist erst zum Teil "
                 "zurückgesetzt; --restore erneut aufrufen\n",
                 error.what());
    return kExitFailed;
  }
  if (!report.conflicts.empty()) {
    for (const std::string& conflict : report.conflicts) {
      std::fprintf(err, "setup-cli: %s\n", conflict.c_str());
    }
    std::fprintf(err, "setup-cli: nichts wurde zurückgesetzt\n");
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
  return kExitCompleted;
}

}  // namespace setup::cli
