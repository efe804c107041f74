#include "backup/durable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "backup/sha256.h"
#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/io_error.h"
#include "platform/replacement_file.h"
#include "platform/unique_fd.h"

namespace setup::backup {

using platform::IoError;
using platform::UniqueFd;

std::string CopyFile(platform::Env& env, const std::string& from, const std::string& to,
                     mode_t mode, bool flush, CopyOwner owner) {
  return CopyFile(env, from, AT_FDCWD, to, mode, flush, owner);
}

std::string CopyFile(platform::Env& env, const std::string& from, int to_folder,
                     const std::string& to, mode_t mode, bool flush, CopyOwner owner) {
  UniqueFd in(env, env.Open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat source;
  if (!in.valid() || env.FdStat(in.get(), &source) != 0) throw IoError(errno, from);
  // Never through a link planted at the name, never into a file that is there already.
  UniqueFd out(env, env.OpenAt(to_folder, to.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) throw IoError(errno, to);
  auto fail = [&env, &to, to_folder](int code, const std::string& path) {
    env.UnlinkAt(to_folder, to.c_str(), 0);
    return IoError(code, path);
  };
  Sha256 hash;
  thread_local std::vector<char> chunk(256 * 1024);
  for (;;) {
    const ssize_t n = env.Read(in.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail(errno, from);
    if (n == 0) break;
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
    hash.Update(bytes);
    if (!platform::WriteAll(env, out.get(), bytes)) throw fail(errno, to);
  }
  // A file system without owners (FAT) refuses this; the owner is in the records. The owner
  // comes first: a change of owner clears setuid and setgid.
  if (owner == CopyOwner::OfSource && env.EffectiveUser() == 0) {
    (void)env.ChangeOwner(out.get(), source.st_uid, source.st_gid);
  }
  // A file system without permission bits (FAT) refuses this; the bits are in the records.
  (void)env.ChangeMode(out.get(), mode);
  if ((flush && env.Sync(out.get()) != 0) || !out.Close()) throw fail(errno, to);
  return hash.HexDigest();
}

std::optional<bool> FolderIsEmpty(platform::Env& env, const std::string& dir) {
  const UniqueFd folder(env,
                        env.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!folder.valid()) return std::nullopt;
  const auto entries = env.ListFolder(folder.get());
  if (!entries) return std::nullopt;
  return entries->empty();
}

namespace {

// Removes the entry `name` of the folder open as `dir`, and all that is in it when it is a
// folder. Returns 0, or the errno of the first failure.
int RemoveTreeAt(platform::Env& env, int dir, const std::string& name) {
  struct stat st;
  if (env.StatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return env.UnlinkAt(dir, name.c_str(), 0) == 0 ? 0 : errno;
  {
    const UniqueFd folder(env,
                          env.OpenAt(dir, name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!folder.valid()) return errno;
    const auto entries = env.ListFolder(folder.get());
    if (!entries) return errno;
    for (const platform::FolderEntry& entry : *entries) {
      if (const int error = RemoveTreeAt(env, folder.get(), entry.name); error != 0) return error;
    }
  }
  return env.UnlinkAt(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

void RemoveTree(platform::Env& env, const std::string& path) {
  const int error = RemoveTreeAt(env, AT_FDCWD, path);
  if (error != 0 && error != ENOENT) throw IoError(error, path);
}

void SyncFile(platform::Env& env, const std::string& path) {
  UniqueFd fd(env, env.Open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || env.Sync(fd.get()) != 0) throw IoError(errno, path);
}

void WriteFileDurably(platform::RunState& run, const std::string& path, std::string_view bytes) {
  WriteFileDurably(run, path, [bytes](const auto& write) { write(bytes); });
}

void WriteFileDurably(
    platform::RunState& run, const std::string& path,
    const std::function<void(const std::function<void(std::string_view)>& write)>& produce) {
  // The platform's replacement: a temporary file of ours beside `path`, made afresh (a link
  // planted at a name is neither followed nor written through) and locked, flushed, renamed
  // over `path`, and its folder flushed; what a killed write left there the next one removes.
  // No replacement batch runs while the backup writes its own files, so the file is in place
  // when this returns.
  platform::ReplacementFile file(run);
  if (!file.Create(path)) throw IoError(errno, path);
  // Small pieces are gathered, so that a file of many short pieces costs few writes.
  constexpr std::size_t kBufferSize = 64 * 1024;
  std::string buffer;
  buffer.reserve(kBufferSize);
  auto write = [&run, &file, &path](std::string_view bytes) {
    if (!platform::WriteAll(run.env, file.fd(), bytes)) throw IoError(errno, path);
  };
  // An exception from `produce` leaves `path` as it was: `file` removes its temporary file.
  produce([&](std::string_view piece) {
    if (buffer.size() + piece.size() > kBufferSize) {
      write(buffer);
      buffer.clear();
    }
    if (piece.size() >= kBufferSize) {
      write(piece);
    } else {
      buffer.append(piece);
    }
  });
  write(buffer);
  // The bits the file was always made with (0644 less the umask), where the backup folder's
  // file system keeps them (not on FAT).
  file.Commit(0644 & platform::NewFileMode(run.env),
              platform::ReplacementFile::ModeBits::WhereKept);
}

}  // namespace setup::backup
