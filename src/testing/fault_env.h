// Tests: an environment that passes every call on to another and fails the calls it is told to.
//
// A fault sweep runs the same work once to count its calls, then once per call with that call
// failing, and checks what each run leaves. A failed call has no effect: it does not reach the
// wrapped environment, and returns as the system call would (-1, nothing or "" with errno set;
// Execute returns the errno).
//
// Only calls that can fail count: Now, EffectiveUser, EffectiveGroup, ProcessId and ProcessExists
// cannot, and pass through uncounted. Threads may share the object.
//
// A power cut at the n-th call is FailFrom(n, ...) around a MemoryEnv, then its CutPower()
// once the work has stopped: nothing from the n-th call on happens, and of the rest only what
// was flushed stays.
#pragma once

#include <mutex>
#include <string>

#include "platform/env.h"

namespace setup::testing {

class FaultEnv final : public platform::Env {
 public:
  // The kinds of calls, for CountOnly.
  enum Kind : unsigned {
    kReads = 1,        // Read, PRead, Seek, the Stat calls, Access, ReadLinkAt, RealPath,
                       // ListFolder, GetStatusFlags, CurrentDirectory, an Open that creates
                       // and truncates nothing
    kChanges = 2,      // Write, Truncate, CopyFileRange, an Open that creates or truncates, the
                       // changes to folders, modes and owners, SetStatusFlags, ChangeDirectory
    kFlushes = 4,      // Sync, DataSync, StartWriteBack
    kDescriptors = 8,  // Close, DuplicateFd, Lock
    kPrograms = 16,    // Execute
    kAll = 31,
  };

  explicit FaultEnv(platform::Env& base) : base_(base) {}

  // Fails the n-th counted call from now on (1 = the next) with `error`, once.
  void FailCall(long n, int error);
  // Fails every counted call from the n-th on with `error`.
  void FailFrom(long n, int error);
  // Counts only calls of these kinds (Kind values or'ed); the others pass uncounted. All by
  // default.
  void CountOnly(unsigned kinds);
  // Fails nothing more and counts from zero again.
  void Reset();
  // The counted calls so far.
  long calls();
  // The name of the last call that was failed ("RenameAt"), or "" if none was.
  std::string failed();

  // platform::Env
  int Open(const char* path, int flags, mode_t mode = 0) override;
  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode = 0) override;
  int Close(int fd) override;
  int DuplicateFd(int fd) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Truncate(int fd, off_t length) override;
  ssize_t CopyFileRange(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                        size_t count) override;
  int GetStatusFlags(int fd) override;
  int SetStatusFlags(int fd, int flags) override;
  int Lock(int fd, int operation) override;
  std::optional<std::vector<platform::FolderEntry>> ListFolder(int dir_fd) override;
  int Stat(const char* path, struct stat* st) override;
  int LinkStat(const char* path, struct stat* st) override;
  int FdStat(int fd, struct stat* st) override;
  int StatAt(int dir_fd, const char* path, struct stat* st, int flags) override;
  int Access(int dir_fd, const char* path, int mode, int flags) override;
  ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) override;
  std::optional<std::string> RealPath(const char* path) override;
  int MakeFolderAt(int dir_fd, const char* path, mode_t mode) override;
  int UnlinkAt(int dir_fd, const char* path, int flags) override;
  int RenameAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
               unsigned flags) override;
  int LinkAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to, int flags) override;
  int SymlinkAt(const char* target, int dir_fd, const char* path) override;
  int ChangeMode(int fd, mode_t mode) override;
  int ChangeOwner(int fd, uid_t owner, gid_t group) override;
  int ChangeOwnerAt(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) override;
  int Sync(int fd) override;
  int DataSync(int fd) override;
  int StartWriteBack(int fd, off_t offset, off_t length) override;
  bool FlushesInline() override { return base_.FlushesInline(); }
  std::string CurrentDirectory() override;
  int ChangeDirectory(const char* path) override;
  uid_t EffectiveUser() override;
  gid_t EffectiveGroup() override;
  pid_t ProcessId() override;
  bool ProcessExists(pid_t pid) override;
  int Execute(const std::string& path, const std::vector<std::string>& args) override;
  std::time_t Now() override;

 private:
  // Counts a call of `kind` named `name`; returns the errno it is to fail with, or 0.
  int Fault(Kind kind, const char* name);

  platform::Env& base_;
  std::mutex mutex_;
  long calls_ = 0;
  long fail_at_ = 0;  // 0: none
  bool fail_after_ = false;
  int error_ = 0;
  unsigned counted_ = kAll;
  std::string failed_;
};

}  // namespace setup::testing
