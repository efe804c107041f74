/*
 * Every method follows one path: it asks Fault whether this call is due to fail, returns the
 * failure at once if so, and otherwise hands its arguments unchanged to base_. The plan (fail_at_,
 * fail_after_, error_) and the counters are shared by all methods and guarded by mutex_. Fault
 * gives the mutex back before base_ is called, so a call that blocks there, such as Lock, does not
 * hold up the counting of other threads. A plan is relative to the calls counted so far and can be
 * set in the middle of a run.
 */
#include "testing/fault_env.h"

#include <cerrno>

namespace setup::testing {
namespace {

// An Open that makes or empties a file changes the file system; any other only looks.
FaultEnv::Kind OpenKind(int flags) {
  return (flags & (O_CREAT | O_TRUNC)) != 0 ? FaultEnv::kChanges : FaultEnv::kReads;
}

}  // namespace

// Returns from the calling method as the wrapped call fails, with errno set.
#define SETUP_FAULT(kind, failure)               \
  if (const int fault = Fault(kind, __func__)) { \
    errno = fault;                               \
    return failure;                              \
  }

// Stores the absolute number of the call to fail: with 2 calls counted, n = 1 sets fail_at_ to 3.
// A new plan replaces the one before it. `n` starts at 1, and `error` must not be 0, because Fault
// returns 0 to mean that the call goes through.
void FaultEnv::FailCall(long n, int error) {
  std::lock_guard lock(mutex_);
  fail_at_ = calls_ + n;
  fail_after_ = false;
  error_ = error;
}

// Differs from FailCall in fail_after_ alone, which makes Fault go on failing once the count has
// passed fail_at_.
void FaultEnv::FailFrom(long n, int error) {
  std::lock_guard lock(mutex_);
  fail_at_ = calls_ + n;
  fail_after_ = true;
  error_ = error;
}

// Takes effect from the next call and leaves the count and the plan as they are, so it can come
// before or after FailCall.
void FaultEnv::CountOnly(unsigned kinds) {
  std::lock_guard lock(mutex_);
  counted_ = kinds;
}

// The choice made with CountOnly outlives this. error_ and fail_after_ keep their old values too,
// which has no effect while fail_at_ is 0, and the next plan sets both.
void FaultEnv::Reset() {
  std::lock_guard lock(mutex_);
  calls_ = 0;
  fail_at_ = 0;
  failed_.clear();
}

long FaultEnv::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::string FaultEnv::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

int FaultEnv::Fault(Kind kind, const char* name) {
  std::lock_guard lock(mutex_);
  // A kind that is not counted leaves before the increment, so it neither uses up a number nor can
  // be failed.
  if ((counted_ & kind) == 0) return 0;
  ++calls_;
  // calls_ already includes this call. With fail_at_ 3, calls 1 and 2 pass and call 3 fails; call
  // 4 passes after FailCall but fails after FailFrom.
  if (fail_at_ == 0 || calls_ < fail_at_ || (calls_ > fail_at_ && !fail_after_)) return 0;
  failed_ = name;
  return error_;
}

int FaultEnv::Open(const char* path, int flags, mode_t mode) {
  SETUP_FAULT(OpenKind(flags), -1);
  return base_.Open(path, flags, mode);
}

int FaultEnv::OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  SETUP_FAULT(OpenKind(flags), -1);
  return base_.OpenAt(dir_fd, path, flags, mode);
}

// A failed Close leaves the descriptor open in base_, since the call does not get there.
int FaultEnv::Close(int fd) {
  SETUP_FAULT(kDescriptors, -1);
  return base_.Close(fd);
}

int FaultEnv::DuplicateFd(int fd) {
  SETUP_FAULT(kDescriptors, -1);
  return base_.DuplicateFd(fd);
}

ssize_t FaultEnv::Read(int fd, void* buffer, size_t count) {
  SETUP_FAULT(kReads, -1);
  return base_.Read(fd, buffer, count);
}

ssize_t FaultEnv::Write(int fd, const void* buffer, size_t count) {
  SETUP_FAULT(kChanges, -1);
  return base_.Write(fd, buffer, count);
}

ssize_t FaultEnv::PRead(int fd, void* buffer, size_t count, off_t offset) {
  SETUP_FAULT(kReads, -1);
  return base_.PRead(fd, buffer, count, offset);
}

off_t FaultEnv::Seek(int fd, off_t offset, int whence) {
  SETUP_FAULT(kReads, -1);
  return base_.Seek(fd, offset, whence);
}

int FaultEnv::Truncate(int fd, off_t length) {
  SETUP_FAULT(kChanges, -1);
  return base_.Truncate(fd, length);
}

ssize_t FaultEnv::CopyFileRange(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                                size_t count) {
  SETUP_FAULT(kChanges, -1);
  return base_.CopyFileRange(in_fd, in_offset, out_fd, out_offset, count);
}

int FaultEnv::GetStatusFlags(int fd) {
  SETUP_FAULT(kReads, -1);
  return base_.GetStatusFlags(fd);
}

int FaultEnv::SetStatusFlags(int fd, int flags) {
  SETUP_FAULT(kChanges, -1);
  return base_.SetStatusFlags(fd, flags);
}

int FaultEnv::Lock(int fd, int operation) {
  SETUP_FAULT(kDescriptors, -1);
  return base_.Lock(fd, operation);
}

std::optional<std::vector<platform::FolderEntry>> FaultEnv::ListFolder(int dir_fd) {
  SETUP_FAULT(kReads, std::nullopt);
  return base_.ListFolder(dir_fd);
}

int FaultEnv::Stat(const char* path, struct stat* st) {
  SETUP_FAULT(kReads, -1);
  return base_.Stat(path, st);
}

int FaultEnv::LinkStat(const char* path, struct stat* st) {
  SETUP_FAULT(kReads, -1);
  return base_.LinkStat(path, st);
}

int FaultEnv::FdStat(int fd, struct stat* st) {
  SETUP_FAULT(kReads, -1);
  return base_.FdStat(fd, st);
}

int FaultEnv::StatAt(int dir_fd, const char* path, struct stat* st, int flags) {
  SETUP_FAULT(kReads, -1);
  return base_.StatAt(dir_fd, path, st, flags);
}

int FaultEnv::Access(int dir_fd, const char* path, int mode, int flags) {
  SETUP_FAULT(kReads, -1);
  return base_.Access(dir_fd, path, mode, flags);
}

ssize_t FaultEnv::ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) {
  SETUP_FAULT(kReads, -1);
  return base_.ReadLinkAt(dir_fd, path, buffer, size);
}

std::optional<std::string> FaultEnv::RealPath(const char* path) {
  SETUP_FAULT(kReads, std::nullopt);
  return base_.RealPath(path);
}

int FaultEnv::MakeFolderAt(int dir_fd, const char* path, mode_t mode) {
  SETUP_FAULT(kChanges, -1);
  return base_.MakeFolderAt(dir_fd, path, mode);
}

int FaultEnv::UnlinkAt(int dir_fd, const char* path, int flags) {
  SETUP_FAULT(kChanges, -1);
  return base_.UnlinkAt(dir_fd, path, flags);
}

int FaultEnv::RenameAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
                       unsigned flags) {
  SETUP_FAULT(kChanges, -1);
  return base_.RenameAt(from_dir_fd, from, to_dir_fd, to, flags);
}

int FaultEnv::LinkAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to, int flags) {
  SETUP_FAULT(kChanges, -1);
  return base_.LinkAt(from_dir_fd, from, to_dir_fd, to, flags);
}

int FaultEnv::SymlinkAt(const char* target, int dir_fd, const char* path) {
  SETUP_FAULT(kChanges, -1);
  return base_.SymlinkAt(target, dir_fd, path);
}

int FaultEnv::ChangeMode(int fd, mode_t mode) {
  SETUP_FAULT(kChanges, -1);
  return base_.ChangeMode(fd, mode);
}

int FaultEnv::ChangeOwner(int fd, uid_t owner, gid_t group) {
  SETUP_FAULT(kChanges, -1);
  return base_.ChangeOwner(fd, owner, group);
}

int FaultEnv::ChangeOwnerAt(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) {
  SETUP_FAULT(kChanges, -1);
  return base_.ChangeOwnerAt(dir_fd, path, owner, group, flags);
}

int FaultEnv::Sync(int fd) {
  SETUP_FAULT(kFlushes, -1);
  return base_.Sync(fd);
}

int FaultEnv::DataSync(int fd) {
  SETUP_FAULT(kFlushes, -1);
  return base_.DataSync(fd);
}

int FaultEnv::StartWriteBack(int fd, off_t offset, off_t length) {
  SETUP_FAULT(kFlushes, -1);
  return base_.StartWriteBack(fd, offset, length);
}

std::string FaultEnv::CurrentDirectory() {
  // An empty string is the failure value here, so a caller tells the reason from errno.
  SETUP_FAULT(kReads, std::string());
  return base_.CurrentDirectory();
}

int FaultEnv::ChangeDirectory(const char* path) {
  SETUP_FAULT(kChanges, -1);
  return base_.ChangeDirectory(path);
}

// These have no way to report an error, so they do not ask Fault and cannot shift the numbers of
// the calls around them.
uid_t FaultEnv::EffectiveUser() { return base_.EffectiveUser(); }
gid_t FaultEnv::EffectiveGroup() { return base_.EffectiveGroup(); }

pid_t FaultEnv::ProcessId() { return base_.ProcessId(); }

bool FaultEnv::ProcessExists(pid_t pid) { return base_.ProcessExists(pid); }

int FaultEnv::Execute(const std::string& path, const std::vector<std::string>& args) {
  // The errno is the return value itself, so SETUP_FAULT, which sets errno and returns a fixed
  // value, does not fit.
  if (const int fault = Fault(kPrograms, __func__)) return fault;
  return base_.Execute(path, args);
}

std::time_t FaultEnv::Now() { return base_.Now(); }

}  // namespace setup::testing
