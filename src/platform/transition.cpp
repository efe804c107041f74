// Transitional: the functions that are not handed the run (or the environment), for the layers
// that do not hand it on yet. Each joins the run in place (or asks for the environment in
// place) and calls the one that is handed it. Goes once every caller hands the run on.
#include "platform/background_sync.h"
#include "platform/file_bytes.h"
#include "platform/folder_index.h"
#include "platform/folder_lock.h"
#include "platform/held_folder.h"
#include "platform/ini_file.h"
#include "platform/installation_links.h"
#include "platform/non_regular_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/real_path.h"
#include "platform/replacement_batch.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "platform/short_date.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"

namespace setup::platform {

int CloseInEnvInPlace(int fd) { return CurrentEnv().Close(fd); }

std::string ResolvePath(std::string_view path) {
  JoinedRun run;
  return ResolvePath(run.get(), path);
}
ResolvedPath LookUpPath(std::string_view path, const IndexOverlay* overlay) {
  JoinedRun run;
  return LookUpPath(run.get(), path, overlay);
}
ResolvedPath LookUpPathToReplace(std::string_view path) {
  JoinedRun run;
  return LookUpPathToReplace(run.get(), path);
}
bool FileExists(std::string_view path) {
  JoinedRun run;
  return FileExists(run.get(), path);
}
bool DirectoryExists(std::string_view path) {
  JoinedRun run;
  return DirectoryExists(run.get(), path);
}
bool FileExistsAsSpelled(std::string_view path) {
  JoinedRun run;
  return FileExistsAsSpelled(run.get(), path);
}
bool CreateDirectories(std::string_view path) {
  JoinedRun run;
  return CreateDirectories(run.get(), path);
}
bool DeleteFile(std::string_view path) {
  JoinedRun run;
  return DeleteFile(run.get(), path);
}
bool RenameFile(std::string_view from, std::string_view to) {
  JoinedRun run;
  return RenameFile(run.get(), from, to);
}
bool CopyFileIfAbsent(std::string_view from, std::string_view to) {
  JoinedRun run;
  return CopyFileIfAbsent(run.get(), from, to);
}
std::optional<DirectoryEntry> FindEntry(std::string_view path) {
  JoinedRun run;
  return FindEntry(run.get(), path);
}
std::string ExecutablePath() { return ExecutablePath(CurrentEnv()); }
std::string CurrentDirectory() {
  JoinedRun run;
  return CurrentDirectory(run.get());
}
bool ChangeDirectory(std::string_view path) {
  JoinedRun run;
  return ChangeDirectory(run.get(), path);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  JoinedRun run;
  return ReadFileBytes(run.get(), path);
}
std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t limit) {
  JoinedRun run;
  return ReadFileBytes(run.get(), path, limit);
}
bool WriteAll(int fd, std::string_view bytes) { return WriteAll(CurrentEnv(), fd, bytes); }
std::string ResolveFileToWrite(std::string_view path) {
  JoinedRun run;
  return ResolveFileToWrite(run.get(), path);
}
ResolvedPath LookUpFileToWrite(std::string_view path) {
  JoinedRun run;
  return LookUpFileToWrite(run.get(), path);
}
ResolvedPath LookUpFileToReplace(std::string_view path) {
  JoinedRun run;
  return LookUpFileToReplace(run.get(), path);
}
int WritableError(const std::string& path) {
  JoinedRun run;
  return WritableError(run.get(), path);
}
void SyncFolder(const std::string& folder) {
  JoinedRun run;
  SyncFolder(run.get(), folder);
}
mode_t NewFileMode() { return NewFileMode(CurrentEnv()); }
void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  JoinedRun run;
  ReplaceFileAtomically(run.get(), path, bytes, mode);
}
void ReplaceFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                           mode_t mode) {
  JoinedRun run;
  ReplaceFileAtomically(run.get(), path, write, mode);
}

std::optional<std::string> ReadIniBytes(const std::string& path) {
  JoinedRun run;
  return ReadIniBytes(run.get(), path);
}
std::optional<std::vector<IniLine>> ReadIniLines(std::string_view path) {
  JoinedRun run;
  return ReadIniLines(run.get(), path);
}

void AppendLine(std::string_view path, std::string_view line) {
  JoinedRun run;
  AppendLine(run.get(), path, line);
}

UniqueFd OpenUnlessNonRegular(const std::string& path, int flags) {
  JoinedRun run;
  return OpenUnlessNonRegular(run.get(), path, flags);
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  JoinedRun run;
  RemoveStaleTemporaryFiles(run.get(), folder);
}
void RemoveStaleTemporaryFilesIn(const std::string& folder, int dir,
                                 const std::function<bool(std::string_view target)>& beside) {
  JoinedRun run;
  RemoveStaleTemporaryFilesIn(run.get(), folder, dir, beside);
}

void PutWaitingReplacementsInPlace() {
  JoinedRun run;
  PutWaitingReplacementsInPlace(run.get());
}
void PutWaitingReplacementsInPlaceBeforeAQuestion() noexcept {
  JoinedRun run;
  PutWaitingReplacementsInPlaceBeforeAQuestion(run.get());
}
bool IsWaitingReplacement(const std::string& target) {
  JoinedRun run;
  return IsWaitingReplacement(run.get(), target);
}
void StartWriteback(int fd, off_t offset, off_t length) {
  JoinedRun run;
  StartWriteback(run.get(), fd, offset, length);
}

void ForgetIndexedFolders() {
  JoinedRun run;
  ForgetIndexedFolders(run.get());
}

namespace installation_links {
bool Forbidden(const std::string& path, unsigned owner) {
  JoinedRun run;
  return Forbidden(run.get(), path, owner);
}
}  // namespace installation_links

std::optional<pid_t> FolderLockHolder(const std::string& path) {
  JoinedRun run;
  return FolderLockHolder(run.get(), path);
}

UniqueFd OpenHeldFolder(const std::string& folder) {
  JoinedRun run;
  return OpenHeldFolder(run.get(), folder);
}
HeldEntry HoldFolderOf(const std::string& path) {
  JoinedRun run;
  return HoldFolderOf(run.get(), path);
}
void ForgetHeldFolders() {
  JoinedRun run;
  ForgetHeldFolders(run.get());
}

std::optional<std::string> RealPath(const std::string& path) {
  return RealPath(CurrentEnv(), path);
}
std::string RealPathOrAsGiven(const std::string& path) {
  return RealPathOrAsGiven(CurrentEnv(), path);
}

StartResult StartProgram(const std::string& program, const std::vector<std::string>& args) {
  JoinedRun run;
  return StartProgram(run.get(), program, args);
}
StartResult StartProgram(Env& env, const std::string& program,
                         const std::vector<std::string>& args) {
  // The link rule of the run in place judges the program, as long as that run is one on `env`.
  const JoinedRun joined;
  if (&joined.get().env == &env) return StartProgram(joined.get(), program, args);
  RunState run(env);
  return StartProgram(run, program, args);
}

std::string ShortDateToday() { return ShortDateToday(CurrentEnv()); }

}  // namespace setup::platform
