// The installation of a run with --backup: before each change goes to the installation, what
// undoes it is recorded durably in the backup; then the change is carried out by the
// installation it decorates, and what it left is recorded.
//
// It rides on the replacement batch: an installed file takes its target's name only when its
// group is put in place, so the records of a whole group reach the disk once, just before the
// group's renames, and what the installed files left is recorded once they are in place. No
// installed file waits for the disk because of the backup.
#pragma once

#include "backup/backup_recorder.h"
#include "copy/forwarding_installation.h"
#include "platform/replacement_batch.h"
#include "platform/run_state.h"

namespace setup::backup {

class BackupInstallation : public copy::ForwardingInstallation,
                           private platform::ReplacementWatcher {
 public:
  // `inner` carries the changes out; `recorder` records them. Both must outlive this, which
  // watches the replacements of `run` put in place while it lives and records in that run.
  BackupInstallation(platform::RunState& run, copy::TargetInstallation& inner,
                     BackupRecorder& recorder)
      : ForwardingInstallation(inner), ReplacementWatcher(run), run_(run), recorder_(recorder) {}

  // Records what undoes `change`, carries it out through the decorated installation and
  // records what it left. Throws platform::IoError without carrying the change out when it
  // cannot be recorded; otherwise returns and throws as the decorated installation does.
  platform::Result Apply(const copy::Change& change) override;

 private:
  void Record(const copy::Change& change);
  void BeforeRenames() override;
  void AfterRenames() noexcept override;

  // True while a change is carried out.
  struct ApplyingChange {
    explicit ApplyingChange(bool& flag) : flag_(flag) { flag_ = true; }
    ~ApplyingChange() { flag_ = false; }
    bool& flag_;
  };

  platform::RunState& run_;
  BackupRecorder& recorder_;
  bool applying_ = false;
};

}  // namespace setup::backup
