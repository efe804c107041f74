#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace setup::platform {
namespace {

int LockWaiting(Env& env, int fd, int operation) {
  int result;
  while ((result = env.Lock(fd, operation)) != 0 && errno == EINTR) {
  }
  return result;
}

// True iff the lock that `holder` holds on a folder owned by `owner` may be that of a run,
// worth waiting for: a process of root's, of the owner's or of our own user, or one whose
// user cannot be told.
bool MayBeARun(Env& env, std::optional<pid_t> holder, uid_t owner) {
  struct stat process;
  if (!holder || env.Stat(("/proc/" + std::to_string(*holder)).c_str(), &process) != 0) return true;
  return process.st_uid == 0 || process.st_uid == owner || process.st_uid == env.EffectiveUser();
}

}  // namespace

FolderLock::FolderLock(RunState& run, std::string_view path, const WaitNotice& before_waiting,
                       const WaitNotice& not_waiting)
    : run_(run) {
  Env& env = run_.env;
  const std::string folder = ResolvePath(run_, path);
  // Closed on exec, so a program started while the lock is held cannot keep it.
  UniqueFd fd(env, env.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || env.FdStat(fd.get(), &st) != 0) return;
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  auto& held = run_.held_locks;
  if (auto it = held.find(key); it != held.end()) {
    // A second lock of another descriptor of the run would wait for the first for ever.
    ++it->second.count;
  } else {
    if (LockWaiting(env, fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return;
      const std::optional<pid_t> holder = FolderLockHolder(run_, folder);
      if (!MayBeARun(env, holder, st.st_uid)) {
        if (not_waiting) not_waiting(holder);
        return;
      }
      if (before_waiting) before_waiting(holder);
      if (LockWaiting(env, fd.get(), LOCK_EX) != 0) return;
    }
    held.emplace(key, RunState::HeldLock{std::move(fd), 1});
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  held_ = true;
}

FolderLock::~FolderLock() {
  if (!held_) return;
  auto& held = run_.held_locks;
  auto it = held.find(std::make_pair(device_, inode_));
  if (it != held.end() && --it->second.count == 0) held.erase(it);  // closing releases it
}

std::optional<pid_t> FolderLockHolder(RunState& run, const std::string& path) {
  struct stat st;
  if (run.env.Stat(path.c_str(), &st) != 0) return std::nullopt;
  // Read whole, through the environment; where it cannot be read, nobody is known to hold it.
  const std::optional<std::string> locks = ReadFileBytes(run, "/proc/locks");
  if (!locks) return std::nullopt;
  // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a lock that others wait
  // for is listed again with " -> " before its kind.
  std::optional<pid_t> holder;
  std::size_t start = 0;
  while (!holder && start < locks->size()) {
    std::size_t end = locks->find('\n', start);
    if (end == std::string::npos) end = locks->size();
    const std::string line = locks->substr(start, end - start);
    start = end + 1;
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned major_number = 0, minor_number = 0;
    std::uintmax_t inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%" SCNuMAX, kind, mode, access,
                    &pid, &major_number, &minor_number, &inode) != 7) {
      continue;
    }
    if (std::string_view(kind) == "FLOCK" && std::string_view(access) == "WRITE" &&
        major_number == major(st.st_dev) && minor_number == minor(st.st_dev) &&
        inode == st.st_ino && pid != run.env.ProcessId()) {
      holder = static_cast<pid_t>(pid);
    }
  }
  return holder;
}

}  // namespace setup::platform
