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
  return {[folder](BackupRecorder& r) { r.BeforeFolder(folder); },
          [&run, folder] { platform::CreateDirectories(run, folder); }};
}

// Installs `bytes` at `path` by a rename; a replaced file keeps its permission bits.
inline RecordedChange Install(platform::RunState& run, std::string path, std::string bytes) {
  return {[path](BackupRecorder& r) { r.BeforeFile("install", path, Keep::Link); },
          [&run, path, bytes] {
            struct stat st;
            const mode_t mode = run.env.Stat(path.c_str(), &st) == 0
                                    ? st.st_mode & 07777
                                    : platform::NewFileMode(run.env);
            platform::ReplaceFileAtomically(run, path, bytes, mode);
          }};
}

inline RecordedChange Delete(platform::RunState& run, std::string path) {
  return {[path](BackupRecorder& r) { r.BeforeFile("delete", path, Keep::Link); },
          [&run, path] { platform::DeleteFile(run, path); }};
}

inline RecordedChange Rename(platform::RunState& run, std::string from, std::string to) {
  return {[from, to](BackupRecorder& r) {
            r.BeforeFile("rename", from, Keep::Copy);
            r.BeforeFile("rename", to, Keep::Link);
          },
          [&run, from, to] { platform::RenameFile(run, from, to); }};
}

inline RecordedChange CopyIfAbsent(platform::RunState& run, std::string from, std::string to) {
  return {[to](BackupRecorder& r) { r.BeforeFile("copy", to, Keep::Link); },
          [&run, from, to] { platform::CopyFileIfAbsent(run, from, to); }};
}

inline RecordedChange WriteKey(platform::RunState& run, std::string ini, std::string section,
                               std::string key, std::string value) {
  return {[ini](BackupRecorder& r) { r.BeforeFile("write-key", ini, Keep::Copy); },
          [=, &run] { platform::IniFile(run, ini).WriteString(section, key, value); }};
}

inline RecordedChange Append(platform::RunState& run, std::string history, std::string line) {
  return {[history](BackupRecorder& r) { r.BeforeFile("append", history, Keep::Copy); },
          [&run, history, line] { platform::AppendLine(run, history, line); }};
}

// Transitional: the same changes carried out in the run in place, for the tests that do not
// hand a run yet.

inline RecordedChange MakeFolder(std::string folder) {
  return {[folder](BackupRecorder& r) { r.BeforeFolder(folder); },
          [folder] { platform::CreateDirectories(folder); }};
}

// Installs `bytes` at `path` by a rename; a replaced file keeps its permission bits.
inline RecordedChange Install(std::string path, std::string bytes) {
  return {[path](BackupRecorder& r) { r.BeforeFile("install", path, Keep::Link); },
          [path, bytes] {
            struct stat st;
            const mode_t mode =
                ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : platform::NewFileMode();
            platform::ReplaceFileAtomically(path, bytes, mode);
          }};
}

inline RecordedChange Delete(std::string path) {
  return {[path](BackupRecorder& r) { r.BeforeFile("delete", path, Keep::Link); },
          [path] { platform::DeleteFile(path); }};
}

inline RecordedChange Rename(std::string from, std::string to) {
  return {[from, to](BackupRecorder& r) {
            r.BeforeFile("rename", from, Keep::Copy);
            r.BeforeFile("rename", to, Keep::Link);
          },
          [from, to] { platform::RenameFile(from, to); }};
}

inline RecordedChange CopyIfAbsent(std::string from, std::string to) {
  return {[to](BackupRecorder& r) { r.BeforeFile("copy", to, Keep::Link); },
          [from, to] { platform::CopyFileIfAbsent(from, to); }};
}

inline RecordedChange WriteKey(std::string ini, std::string section, std::string key,
                               std::string value) {
  return {[ini](BackupRecorder& r) { r.BeforeFile("write-key", ini, Keep::Copy); },
          [=] { platform::IniFile(ini).WriteString(section, key, value); }};
}

inline RecordedChange Append(std::string history, std::string line) {
  return {[history](BackupRecorder& r) { r.BeforeFile("append", history, Keep::Copy); },
          [history, line] { platform::AppendLine(history, line); }};
}

// Records and carries out each change in turn, its records durable before it, confirming
// each.
inline void RecordAndCarryOut(BackupRecorder& recorder,
                              const std::vector<RecordedChange>& changes) {
  for (const RecordedChange& change : changes) {
    change.record(recorder);
    recorder.MakeDurable();
    change.carry_out();
    recorder.Confirm();
  }
}

}  // namespace setup::testing
