// The installation of a run with --backup: before each change goes to the installation, what
// undoes it is recorded durably in the backup; then the change is carried out by the
// installation it decorates, and what it left is recorded.
#pragma once

#include "backup/backup_recorder.h"
#include "copy/forwarding_installation.h"

namespace setup::backup {

class BackupInstallation : public copy::ForwardingInstallation {
 public:
  // `inner` carries the changes out; `recorder` records them. Both must outlive this.
  BackupInstallation(copy::TargetInstallation& inner, BackupRecorder& recorder)
      : ForwardingInstallation(inner), recorder_(recorder) {}

  // Records what undoes `change`, carries it out through the decorated installation and
  // records what it left. Throws platform::IoError without carrying the change out when it
  // cannot be recorded; otherwise returns and throws as the decorated installation does.
  bool Apply(const copy::Change& change) override;

 private:
  void Record(const copy::Change& change);
  // Records what the change left, as it is on disk.
  void Confirm();

  BackupRecorder& recorder_;
};

}  // namespace setup::backup
