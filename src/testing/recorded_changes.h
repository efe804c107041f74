// Tests: the changes an update makes to an installation, each recorded in a backup first and
// confirmed afterwards, as the installer's recording of its changes does it.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/backup_recorder.h"
#include "platform/file_bytes.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "platform/text_file.h"

namespace setup::testing {

using backup::BackupRecorder;

// One change: what the backup records before it, and the change itself.
struct RecordedChange {
  std::function<void(BackupRecorder&)> record;
  std::function<void()> carry_out;
};

using Keep = BackupRecorder::Keep;

// The changes, each carried out in `run`, which must outlive it.

inline RecordedChange MakeFolder(platform::RunState& run, std::string folder) {
  return {[&run, folder](BackupRecorder& r) { r.BeforeFolder(run, folder); },
          [&run, folder] { platform::CreateDirectories(run, folder); }};
}

// Installs `bytes` at `path` by a rename; a replaced file keeps its permission bits.
inline RecordedChange Install(platform::RunState& run, std::string path, std::string bytes) {
  return {[&run, path](BackupRecorder& r) { r.BeforeFile(run, "install", path, Keep::Link); },
          [&run, path, bytes] {
            struct stat st;
            const mode_t mode = run.env.Stat(path.c_str(), &st) == 0
                                    ? st.st_mode & 07777
                                    : platform::NewFileMode(run.env);
            platform::ReplaceFileAtomically(run, path, bytes, mode);
          }};
}

inline RecordedChange Delete(platform::RunState& run, std::string path) {
  return {[&run, path](BackupRecorder& r) { r.BeforeFile(run, "delete", path, Keep::Link); },
          [&run, path] { platform::DeleteFile(run, path); }};
}

inline RecordedChange Rename(platform::RunState& run, std::string from, std::string to) {
  return {[&run, from, to](BackupRecorder& r) {
            r.BeforeFile(run, "rename", from, Keep::Copy);
            r.BeforeFile(run, "rename", to, Keep::Link);
          },
          [&run, from, to] { platform::RenameFile(run, from, to); }};
}

inline RecordedChange CopyIfAbsent(platform::RunState& run, std::string from, std::string to) {
  return {[&run, to](BackupRecorder& r) { r.BeforeFile(run, "copy", to, Keep::Link); },
          [&run, from, to] { platform::CopyFileIfAbsent(run, from, to); }};
}

inline RecordedChange WriteKey(platform::RunState& run, std::string ini, std::string section,
                               std::string key, std::string value) {
  return {[&run, ini](BackupRecorder& r) { r.BeforeFile(run, "write-key", ini, Keep::Copy); },
          [=, &run] { platform::IniFile(run, ini).WriteString(section, key, value); }};
}

inline RecordedChange Append(platform::RunState& run, std::string history, std::string line) {
  return {[&run, history](BackupRecorder& r) { r.BeforeFile(run, "append", history, Keep::Copy); },
          [&run, history, line] { platform::AppendLine(run, history, line); }};
}

// Records and carries out each change in turn in `run`, its records durable before it,
// confirming each.
inline void RecordAndCarryOut(platform::RunState& run, BackupRecorder& recorder,
                              const std::vector<RecordedChange>& changes) {
  for (const RecordedChange& change : changes) {
    change.record(recorder);
    recorder.MakeDurable(run);
    change.carry_out();
    recorder.Confirm(run);
  }
}

}  // namespace setup::testing
