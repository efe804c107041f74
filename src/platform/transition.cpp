// Transitional: the functions that are handed the run (or the environment), carried out by the
// ones that ask for the run in place, while the callers move over. Goes once every caller hands
// the run on.
#include "platform/file_bytes.h"
#include "platform/folder_index.h"
#include "platform/folder_lock.h"
#include "platform/held_folder.h"
#include "platform/ini_file.h"
#include "platform/non_regular_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/real_path.h"
#include "platform/replacement_batch.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "platform/short_date.h"
#include "platform/text_file.h"

namespace setup::platform {

#define IN_RUN const RunInPlace in_run(run)
#define IN_ENV const UseEnv use_env(env)

std::string ResolvePath(RunState& run, std::string_view path) {
  IN_RUN;
  return ResolvePath(path);
}
ResolvedPath LookUpPath(RunState& run, std::string_view path, const IndexOverlay* overlay) {
  IN_RUN;
  return LookUpPath(path, overlay);
}
ResolvedPath LookUpPathToReplace(RunState& run, std::string_view path) {
  IN_RUN;
  return LookUpPathToReplace(path);
}
bool FileExists(RunState& run, std::string_view path) {
  IN_RUN;
  return FileExists(path);
}
bool DirectoryExists(RunState& run, std::string_view path) {
  IN_RUN;
  return DirectoryExists(path);
}
bool FileExistsAsSpelled(RunState& run, std::string_view path) {
  IN_RUN;
  return FileExistsAsSpelled(path);
}
bool CreateDirectories(RunState& run, std::string_view path) {
  IN_RUN;
  return CreateDirectories(path);
}
bool DeleteFile(RunState& run, std::string_view path) {
  IN_RUN;
  return DeleteFile(path);
}
bool RenameFile(RunState& run, std::string_view from, std::string_view to) {
  IN_RUN;
  return RenameFile(from, to);
}
bool CopyFileIfAbsent(RunState& run, std::string_view from, std::string_view to) {
  IN_RUN;
  return CopyFileIfAbsent(from, to);
}
std::optional<DirectoryEntry> FindEntry(RunState& run, std::string_view path) {
  IN_RUN;
  return FindEntry(path);
}
std::string ExecutablePath(Env& env) {
  IN_ENV;
  return ExecutablePath();
}
std::string CurrentDirectory(RunState& run) {
  IN_RUN;
  return CurrentDirectory();
}
bool ChangeDirectory(RunState& run, std::string_view path) {
  IN_RUN;
  return ChangeDirectory(path);
}

std::optional<std::string> ReadFileBytes(RunState& run, const std::string& path) {
  IN_RUN;
  return ReadFileBytes(path);
}
std::optional<std::string> ReadFileBytes(RunState& run, const std::string& path,
                                         std::size_t limit) {
  IN_RUN;
  return ReadFileBytes(path, limit);
}
bool WriteAll(Env& env, int fd, std::string_view bytes) {
  IN_ENV;
  return WriteAll(fd, bytes);
}
std::string ResolveFileToWrite(RunState& run, std::string_view path) {
  IN_RUN;
  return ResolveFileToWrite(path);
}
ResolvedPath LookUpFileToWrite(RunState& run, std::string_view path) {
  IN_RUN;
  return LookUpFileToWrite(path);
}
ResolvedPath LookUpFileToReplace(RunState& run, std::string_view path) {
  IN_RUN;
  return LookUpFileToReplace(path);
}
int WritableError(RunState& run, const std::string& path) {
  IN_RUN;
  return WritableError(path);
}
void SyncFolder(RunState& run, const std::string& folder) {
  IN_RUN;
  SyncFolder(folder);
}
mode_t NewFileMode(Env& env) {
  IN_ENV;
  return NewFileMode();
}
void ReplaceFileAtomically(RunState& run, const std::string& path, std::string_view bytes,
                           mode_t mode) {
  IN_RUN;
  ReplaceFileAtomically(path, bytes, mode);
}
void ReplaceFileAtomically(RunState& run, const std::string& path,
                           const std::function<bool(int fd)>& write, mode_t mode) {
  IN_RUN;
  ReplaceFileAtomically(path, write, mode);
}

std::optional<std::string> ReadIniBytes(RunState& run, const std::string& path) {
  IN_RUN;
  return ReadIniBytes(path);
}
std::optional<std::vector<IniLine>> ReadIniLines(RunState& run, std::string_view path) {
  IN_RUN;
  return ReadIniLines(path);
}

void AppendLine(RunState& run, std::string_view path, std::string_view line) {
  IN_RUN;
  AppendLine(path, line);
}

UniqueFd OpenUnlessNonRegular(RunState& run, const std::string& path, int flags) {
  IN_RUN;
  return OpenUnlessNonRegular(path, flags);
}

void RemoveStaleTemporaryFiles(RunState& run, const std::string& folder) {
  IN_RUN;
  RemoveStaleTemporaryFiles(folder);
}
void RemoveStaleTemporaryFilesIn(RunState& run, const std::string& folder, int dir,
                                 const std::function<bool(std::string_view target)>& beside) {
  IN_RUN;
  RemoveStaleTemporaryFilesIn(folder, dir, beside);
}

void PutWaitingReplacementsInPlace(RunState& run) {
  IN_RUN;
  PutWaitingReplacementsInPlace();
}
void PutWaitingReplacementsInPlaceBeforeAQuestion(RunState& run) noexcept {
  IN_RUN;
  PutWaitingReplacementsInPlaceBeforeAQuestion();
}
bool IsWaitingReplacement(RunState& run, const std::string& target) {
  IN_RUN;
  return IsWaitingReplacement(target);
}

void ForgetIndexedFolders(RunState& run) {
  IN_RUN;
  ForgetIndexedFolders();
}

std::optional<pid_t> FolderLockHolder(RunState& run, const std::string& path) {
  IN_RUN;
  return FolderLockHolder(path);
}

UniqueFd OpenHeldFolder(RunState& run, const std::string& folder) {
  IN_RUN;
  return OpenHeldFolder(folder);
}
HeldEntry HoldFolderOf(RunState& run, const std::string& path) {
  IN_RUN;
  return HoldFolderOf(path);
}
void ForgetHeldFolders(RunState& run) {
  IN_RUN;
  ForgetHeldFolders();
}

std::optional<std::string> RealPath(Env& env, const std::string& path) {
  IN_ENV;
  return RealPath(path);
}

StartResult StartProgram(Env& env, const std::string& program,
                         const std::vector<std::string>& args) {
  IN_ENV;
  return StartProgram(program, args);
}

std::string ShortDateToday(Env& env) {
  IN_ENV;
  return ShortDateToday();
}

#undef IN_RUN
#undef IN_ENV

}  // namespace setup::platform
