// The installation of a run with --backup: before each change goes to the installation, what
// undoes it is recorded durably in the backup; then the change is carried out by the
// installation it decorates, and what it left is recorded.
#pragma once

#include "backup/backup_recorder.h"
#include "copy/target_installation.h"

namespace setup::backup {

class BackupInstallation : public copy::TargetInstallation {
 public:
  // `inner` carries the changes out; `recorder` records them. Both must outlive this.
  BackupInstallation(copy::TargetInstallation& inner, BackupRecorder& recorder)
      : inner_(inner), recorder_(recorder) {}

  bool FileExists(std::string_view path) override { return inner_.FileExists(path); }
  bool DirectoryExists(std::string_view path) override { return inner_.DirectoryExists(path); }
  std::optional<std::string> ReadKey(std::string_view path, std::string_view section,
                                     std::string_view key) override {
    return inner_.ReadKey(path, section, key);
  }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  bool ChangeDirectory(std::string_view dir) override { return inner_.ChangeDirectory(dir); }

  // Records what undoes `change`, carries it out through the decorated installation and
  // records what it left. Throws platform::IoError without carrying the change out when it
  // cannot be recorded; otherwise returns and throws as the decorated installation does.
  bool Apply(const copy::Change& change) override;

 private:
  void Record(const copy::Change& change);
  // Records what the change left, as it is on disk.
  void Confirm();

  copy::TargetInstallation& inner_;
  BackupRecorder& recorder_;
};

}  // namespace setup::backup
