// A forwarding environment for tests that change what a few calls of the disk, the clock or
// the process table answer.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace setup::testing {

// An environment that passes every call on to another one, the machine's unless told: a test
// derives from it and overrides the few calls it answers itself.
class ForwardingEnv : public platform::Env {
 public:
  // Keeps a reference and no copy, so `real` must outlive this object. Being explicit, it keeps an
  // Env from turning into a ForwardingEnv unasked.
  explicit ForwardingEnv(platform::Env& real = platform::PosixEnvironment()) : real_(real) {}

  int Open(const char* path, int flags, mode_t mode) override {
    return real_.Open(path, flags, mode);
  }
  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    return real_.OpenAt(dir_fd, path, flags, mode);
  }
  int Close(int fd) override { return real_.Close(fd); }
  int DuplicateFd(int fd) override { return real_.DuplicateFd(fd); }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    return real_.Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return real_.Write(fd, buffer, count);
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    return real_.PRead(fd, buffer, count, offset);
  }
  off_t Seek(int fd, off_t offset, int whence) override { return real_.Seek(fd, offset, whence); }
  int Truncate(int fd, off_t length) override { return real_.Truncate(fd, length); }
  ssize_t CopyFileRange(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                        size_t count) override {
    return real_.CopyFileRange(in_fd, in_offset, out_fd, out_offset, count);
  }
  int GetStatusFlags(int fd) override { return real_.GetStatusFlags(fd); }
  int SetStatusFlags(int fd, int flags) override { return real_.SetStatusFlags(fd, flags); }
  int Lock(int fd, int operation) override { return real_.Lock(fd, operation); }
  std::optional<std::vector<platform::FolderEntry>> ListFolder(int dir_fd) override {
    return real_.ListFolder(dir_fd);
  }
  int Stat(const char* path, struct stat* st) override { return real_.Stat(path, st); }
  int LinkStat(const char* path, struct stat* st) override { return real_.LinkStat(path, st); }
  int FdStat(int fd, struct stat* st) override { return real_.FdStat(fd, st); }
  int StatAt(int dir_fd, const char* path, struct stat* st, int flags) override {
    return real_.StatAt(dir_fd, path, st, flags);
  }
  int Access(int dir_fd, const char* path, int mode, int flags) override {
    return real_.Access(dir_fd, path, mode, flags);
  }
  ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) override {
    return real_.ReadLinkAt(dir_fd, path, buffer, size);
  }
  std::optional<std::string> RealPath(const char* path) override { return real_.RealPath(path); }
  int MakeFolderAt(int dir_fd, const char* path, mode_t mode) override {
    return real_.MakeFolderAt(dir_fd, path, mode);
  }
  int UnlinkAt(int dir_fd, const char* path, int flags) override {
    return real_.UnlinkAt(dir_fd, path, flags);
  }
  int RenameAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
               unsigned flags) override {
    return real_.RenameAt(from_dir_fd, from, to_dir_fd, to, flags);
  }
  int LinkAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to, int flags) override {
    return real_.LinkAt(from_dir_fd, from, to_dir_fd, to, flags);
  }
  int SymlinkAt(const char* target, int dir_fd, const char* path) override {
    return real_.SymlinkAt(target, dir_fd, path);
  }
  int ChangeMode(int fd, mode_t mode) override { return real_.ChangeMode(fd, mode); }
  int ChangeOwner(int fd, uid_t owner, gid_t group) override {
    return real_.ChangeOwner(fd, owner, group);
  }
  int ChangeOwnerAt(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) override {
    return real_.ChangeOwnerAt(dir_fd, path, owner, group, flags);
  }
  int Sync(int fd) override { return real_.Sync(fd); }
  int DataSync(int fd) override { return real_.DataSync(fd); }
  int StartWriteBack(int fd, off_t offset, off_t length) override {
    return real_.StartWriteBack(fd, offset, length);
  }
  bool FlushesInline() override { return real_.FlushesInline(); }
  std::string CurrentDirectory() override { return real_.CurrentDirectory(); }
  int ChangeDirectory(const char* path) override { return real_.ChangeDirectory(path); }
  uid_t EffectiveUser() override { return real_.EffectiveUser(); }
  gid_t EffectiveGroup() override { return real_.EffectiveGroup(); }
  pid_t ProcessId() override { return real_.ProcessId(); }
  bool ProcessExists(pid_t pid) override { return real_.ProcessExists(pid); }
  int Execute(const std::string& path, const std::vector<std::string>& args) override {
    return real_.Execute(path, args);
  }
  std::time_t Now() override { return real_.Now(); }

 private:
  // Not owned, and the only state of the class, so sharing an object between threads is as sound
  // as sharing real_.
  platform::Env& real_;
};

}  // namespace setup::testing
