// Tests: a file system, a clock and a process table in memory, behind the environment.
//
// MemoryEnv behaves as Linux does for everything the installer asks of the environment:
// folders, regular files, symbolic links, hard links, permissions checked against a settable
// effective user (root passes, as on Linux), owners, the rename rules of renameat2, flock per
// open file, descriptors that keep naming their folder after it moved. No call reaches the
// disk or the kernel, so whole updates run fast enough for fuzz targets and fault sweeps.
//
// It also keeps what a power cut would leave: a file's bytes become durable when the file is
// flushed (Sync, DataSync), a folder's entries when the folder is flushed. CutPower() puts
// that state in place of the current one. This is the worst a POSIX file system may do, the
// durability checker's model (src/cli/durability_check.py): no order between files, nor
// between a file's bytes and its names.
//
// Every method takes one mutex, so threads may share the object.
//
// Left out, as the installer needs none of it: the sticky bit, a folder's set-group-ID passed
// on, supplementary groups, a size limit (a full disk is FaultEnv's ENOSPC), O_TMPFILE, and
// times other than one modification time (st_atim and st_ctim repeat it). A mode or owner
// becomes durable with Sync, not DataSync. Descriptors count from 3; ListFolder gives the
// names in no particular order, as Linux does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace setup::testing {

// One entry of MemoryEnv::Snapshot: what a path names.
struct MemoryEntry {
  char kind = '?';      // 'f' a regular file, 'd' a folder, 'l' a symbolic link
  std::string content;  // a file's bytes, a link's target; empty for a folder
  mode_t mode = 0;      // permission bits (07777)
  uid_t owner = 0;
  gid_t group = 0;

  bool operator==(const MemoryEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MemoryEntry& entry);

// Path below the snapshot's root -> what it names.
using MemoryTree = std::map<std::string, MemoryEntry>;

// A program that MemoryEnv::Execute started.
struct StartedProgram {
  std::string path;
  std::vector<std::string> args;

  bool operator==(const StartedProgram&) const = default;
};

class MemoryEnv final : public platform::Env {
 public:
  // An empty file system: the folder "/" (mode 0755, root's), the current directory "/",
  // the effective user root, umask 022, the clock at 2026-01-01 00:00 UTC.
  MemoryEnv();
  ~MemoryEnv() override;
  MemoryEnv(const MemoryEnv&) = delete;
  MemoryEnv& operator=(const MemoryEnv&) = delete;

  // Test set-up. These need no permission, follow links in folders on the way, make missing
  // folders (0755, root's), and count as there before the test: durable at once. They throw
  // std::logic_error when the path cannot be made (a file on the way, the name taken).
  void MakeFile(std::string_view path, std::string_view bytes, mode_t mode = 0644, uid_t owner = 0,
                gid_t group = 0);
  void MakeFolder(std::string_view path, mode_t mode = 0755, uid_t owner = 0, gid_t group = 0);
  void MakeLink(std::string_view path, std::string_view target);

  // The bytes of the regular file at `path` (links followed), or nothing where there is none.
  std::optional<std::string> ReadFile(std::string_view path);
  // Everything below the folder `root`, by path relative to it; links are not followed.
  MemoryTree Snapshot(std::string_view root = "/");

  // The user that permissions are checked for, and whom new files and folders belong to.
  void SetUser(uid_t user, gid_t group);
  void SetUmask(mode_t mask);
  void SetNow(std::time_t now);
  // Whether FlushesInline says so (it does not until this is called): where many short runs
  // each start with a new file system, no flushing thread is started for each.
  void SetFlushesInline(bool inline_flushes) { flushes_inline_ = inline_flushes; }
  // The programs Execute started, in order.
  std::vector<StartedProgram> Started();
  // How many descriptors are open.
  int OpenDescriptors();
  // How many files, folders and links it holds: those with a name, and those only a
  // descriptor or a power cut can still reach, and a bounded number of others not yet freed.
  size_t Inodes();

  // The power fails: every file and folder is put back to what its last flush made durable
  // (what the test set up counts as flushed), every descriptor is closed, every lock is
  // released, and the current directory is "/" again. A folder that two flushed folders both
  // name (moved, and only its new folder flushed) stays at the name nearer to "/" (of two as
  // near, the first by name); the other is dropped.
  void CutPower();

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
  bool FlushesInline() override { return flushes_inline_; }
  std::string CurrentDirectory() override;
  int ChangeDirectory(const char* path) override;
  uid_t EffectiveUser() override;
  gid_t EffectiveGroup() override;
  pid_t ProcessId() override;
  bool ProcessExists(pid_t pid) override;
  int Execute(const std::string& path, const std::vector<std::string>& args) override;
  std::time_t Now() override;

  struct Node;
  struct OpenFile;
  struct Found;

 private:
  // Each of these expects mutex_ held; those returning int give 0 or an errno value.
  int Resolve(int dir_fd, std::string_view path, bool follow, Found* found);
  int FileOf(int fd, OpenFile** file);
  bool Allowed(const Node& node, int want) const;
  Node* NewNode(mode_t mode);
  void Touch(Node& node);
  void Changed(Node& file);
  void Release(OpenFile& file);
  int Install(std::shared_ptr<OpenFile> file);
  void StatOf(const Node& node, struct stat* st) const;
  std::string FolderPath(const Node& folder) const;
  Node* SetUpParent(std::string_view path, std::string* name);
  void Collect();
  void MaybeCollect();

  std::mutex mutex_;
  std::condition_variable unlocked_;  // a flock was released
  std::vector<std::unique_ptr<Node>> nodes_;
  size_t made_since_collect_ = 0;
  Node* root_ = nullptr;
  Node* cwd_ = nullptr;
  std::vector<std::shared_ptr<OpenFile>> fds_;
  ino_t next_ino_ = 2;
  uid_t user_ = 0;
  gid_t group_ = 0;
  mode_t umask_ = 022;
  std::time_t now_;
  long tick_ = 0;  // nanoseconds of the next change's time, so that each change shows
  std::vector<StartedProgram> started_;
  std::atomic<bool> flushes_inline_ = false;
};

}  // namespace setup::testing
