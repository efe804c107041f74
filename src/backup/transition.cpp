// Transitional: the backup's entry points as the other layers still call them, without the run
// or the environment, each carried out by the one that is handed them. They go once every
// caller hands the run (or the environment) on.
#include "backup/transition.h"

#include "backup/backup_recorder.h"
#include "backup/record_place.h"
#include "backup/restore.h"
#include "backup/sha256.h"
#include "platform/env.h"
#include "platform/installation_links.h"
#include "platform/run_state.h"

namespace setup::backup {

using platform::CurrentEnv;
using platform::JoinedRun;

bool LinkForbiddenInRun(platform::RunState& run, const std::string& path, unsigned owner) {
  const platform::RunInPlace in_run(run);
  return platform::installation_links::Forbidden(path, owner);
}

std::optional<std::string> Sha256OfFile(const std::string& path) {
  return Sha256OfFile(CurrentEnv(), path);
}

std::string RecordPlaceOf(const std::string& target_dir) {
  return RecordPlaceOf(CurrentEnv(), target_dir);
}

std::optional<UnfinishedUpdate> FindUnfinishedUpdate(const std::string& target_dir) {
  return FindUnfinishedUpdate(CurrentEnv(), target_dir);
}

void LinkRecordPlace(const std::string& place, const std::string& backup_dir) {
  const JoinedRun run;
  LinkRecordPlace(run.get(), place, backup_dir);
}

void RemoveRecord(const std::string& place) {
  const JoinedRun run;
  RemoveRecord(run.get(), place);
}

RestoreReport Restore(const std::string& backup_dir, const std::string& target_dir,
                      const std::function<void()>& before_changes) {
  const JoinedRun run;
  return Restore(run.get(), backup_dir, target_dir, before_changes);
}

std::variant<std::unique_ptr<BackupRecorder>, std::string> BackupRecorder::Start(
    const std::string& dir, const std::string& target_dir) {
  return Start(CurrentEnv(), dir, target_dir);
}

void BackupRecorder::BeforeFolder(const std::string& folder) {
  const JoinedRun run;
  BeforeFolder(run.get(), folder);
}

void BackupRecorder::BeforeFile(std::string_view change, const std::string& path, Keep keep) {
  const JoinedRun run;
  BeforeFile(run.get(), change, path, keep);
}

void BackupRecorder::MakeDurable() {
  const JoinedRun run;
  MakeDurable(run.get());
}

void BackupRecorder::Confirm() {
  const JoinedRun run;
  Confirm(run.get());
}

void BackupRecorder::Close() {
  const JoinedRun run;
  Close(run.get());
}

}  // namespace setup::backup
