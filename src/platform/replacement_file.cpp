#include "platform/replacement_file.h"

#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/folder_index.h"
#include "platform/held_folder.h"
#include "platform/interruption.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/replacement_batch.h"
#include "platform/run_state.h"

namespace setup::platform {
namespace {

// Tells the watcher that a replacement is about to be put in place on its own, and that the
// "group" is over when this ends, however the placing went (errno kept). When the watcher
// refuses, it hears at once that the group is over: nothing was renamed.
class RenamesAnnounced {
 public:
  explicit RenamesAnnounced(RunState& run) : run_(run) {
    try {
      BeforeReplacementRenames(run_);
    } catch (...) {
      AfterReplacementRenames(run_);
      throw;
    }
  }
  ~RenamesAnnounced() {
    const int error = errno;
    AfterReplacementRenames(run_);
    errno = error;
  }
  RenamesAnnounced(const RenamesAnnounced&) = delete;
  RenamesAnnounced& operator=(const RenamesAnnounced&) = delete;

 private:
  RunState& run_;
};

// Gives the file `from` of the folder `dir` the name `to` there, whatever has that name now;
// false with errno set.
bool PlaceOver(Env& env, int dir, const std::string& from, const std::string& to) {
  return env.RenameAt(dir, from.c_str(), dir, to.c_str(), 0) == 0;
}

// No name a person gives a file looks like this, so the clean-up cannot take a user's file
// (".F0001.DAT.setup-mydata") for one of ours.
constexpr std::string_view kMarker = "~setuptmp~";
constexpr std::size_t kRandomLength = 6;  // mkostemp's XXXXXX
// What a temporary name adds to the target's name: the leading dot, the marker, the random.
constexpr std::size_t kAddedLength = 1 + kMarker.size() + kRandomLength;

bool IsAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Locks the new temporary file `fd` against the clean-up of other runs. TakenByCleanUp when a
// clean-up took the file first (it holds the lock, or has already removed the file); a file
// system without locks is written unlocked, and its clean-ups remove nothing either. Failed,
// with errno, when the file cannot be looked at.
enum class NewFileLock { Held, TakenByCleanUp, Failed };
NewFileLock LockNewFile(Env& env, int fd) {
  if (env.Lock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? NewFileLock::TakenByCleanUp : NewFileLock::Held;
  }
  struct stat st;
  if (env.FdStat(fd, &st) != 0) return NewFileLock::Failed;
  return st.st_nlink > 0 ? NewFileLock::Held : NewFileLock::TakenByCleanUp;
}

// Gives the file `from` of the folder `dir` the name `to` there unless `to` is taken; false
// with errno EEXIST when it is.
bool PlaceUnlessTaken(Env& env, int dir, const std::string& from, const std::string& to) {
  if (env.RenameAt(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without that rename: a hard link, too, is only made where no entry is.
  if (env.LinkAt(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    env.UnlinkAt(dir, from.c_str(), 0);
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return false;
  // Nor hard links (a FAT file system): look first, then rename.
  struct stat st;
  if (env.StatAt(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return env.RenameAt(dir, from.c_str(), dir, to.c_str(), 0) == 0;
}

// `kRandomLength` letters and digits chosen at random, so that nobody can take the name first.
std::string RandomTag(Env& env) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLength] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Without the kernel's random bytes, the process, a count and the clock still give each
  // attempt another name; one that is taken is tried again.
  if (got < sizeof bytes) {
    static unsigned long count = 0;
    unsigned long mixed = (static_cast<unsigned long>(env.ProcessId()) << 20) ^ (++count * 40503u) ^
                          static_cast<unsigned long>(::clock());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mixed >> 56);
      mixed = mixed * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string tag;
  for (const unsigned char b : bytes) tag += kAlphabet[b % (sizeof kAlphabet - 1)];
  return tag;
}

// Runs the clean-up once per folder and run: temporary files left by runs that ended before
// this one are all there by then.
void RemoveStaleTemporaryFilesOnce(RunState& run, const std::string& folder, int dir) {
  if (run.cleaned_folders.insert(folder).second) RemoveStaleTemporaryFilesIn(run, folder, dir);
}

}  // namespace

std::optional<std::string_view> TargetOfTemporaryFile(std::string_view name) {
  if (name.size() < kAddedLength + 1 || name.front() != '.') return std::nullopt;
  const std::string_view end = name.substr(name.size() - kMarker.size() - kRandomLength);
  if (end.substr(0, kMarker.size()) != kMarker ||
      !std::all_of(end.begin() + kMarker.size(), end.end(), IsAsciiLetterOrDigit)) {
    return std::nullopt;
  }
  return name.substr(1, name.size() - kAddedLength);
}

std::string TemporaryFileName(std::string_view name, std::string_view tag) {
  return "." + std::string(name) + std::string(kMarker) + std::string(tag);
}

bool IsTemporaryFileName(std::string_view name) { return TargetOfTemporaryFile(name).has_value(); }

void RemoveStaleTemporaryFiles(RunState& run, const std::string& folder) {
  const UniqueFd dir(run.env, run.env.Open(folder.empty() ? "." : folder.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) RemoveStaleTemporaryFilesIn(run, folder, dir.get());
}

void RemoveStaleTemporaryFilesIn(RunState& run, const std::string& folder, int dir_fd,
                                 const std::function<bool(std::string_view target)>& beside) {
  Env& env = run.env;
  const std::optional<std::vector<FolderEntry>> entries = env.ListFolder(dir_fd);
  if (!entries) return;
  std::vector<std::string> candidates;
  for (const FolderEntry& entry : *entries) {
    const std::optional<std::string_view> target = TargetOfTemporaryFile(entry.name);
    if (target && (!beside || beside(*target))) candidates.push_back(entry.name);
  }
  for (const std::string& name : candidates) {
    UniqueFd file(env, env.OpenAt(dir_fd, name.c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!file.valid() || env.FdStat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Its writer holds the lock while it lives; a lock we get means the writer is gone.
    if (env.Lock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat now;
    if (env.StatAt(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
      continue;
    }
    if (env.UnlinkAt(dir_fd, name.c_str(), 0) == 0) {
      folder_index::Removed(
          run, folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name);
    }
  }
}

ReplacementFile::~ReplacementFile() {
  // Removed before it is unregistered, so that a signal in between finds it still registered.
  if (!path_.empty()) {
    run_->env.UnlinkAt(folder_.get(), NameOf(path_).c_str(), 0);
  }
  ForgetTemporaryFile(slot_);
}

bool ReplacementFile::Create(const std::string& target) {
  RunState& run = *run_;
  target_ = target;
  const std::string folder = FolderWithDelimiter(target);
  std::string name = target.substr(folder.size());
  // The temporary name must fit in a file name, also for a target whose name nearly fills it.
  name.resize(std::min<std::size_t>(name.size(), NAME_MAX - kAddedLength));
  // Everything happens in the folder as the walk found it (held_folder.h): a name of the way
  // swapped for a link later leads none of it elsewhere.
  folder_ = OpenHeldFolder(run, ParentFolder(target));
  if (!folder_.valid()) return false;
  RemoveStaleTemporaryFilesOnce(run, folder, folder_.get());

  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temporary = TemporaryFileName(name, RandomTag(run.env));
    // A signal that comes while the file is made waits until it is registered for removal.
    SignalsHeldBack held_back;
    UniqueFd fd(run.env, run.env.OpenAt(folder_.get(), temporary.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno == EEXIST) continue;
    if (!fd.valid()) return false;
    const NewFileLock lock = LockNewFile(run.env, fd.get());
    if (lock == NewFileLock::TakenByCleanUp) continue;  // another run's removes it: a new name
    if (lock == NewFileLock::Failed) {
      // The file is ours (made with O_EXCL) and nobody else removes it: it goes with the error.
      const int error = errno;
      run.env.UnlinkAt(folder_.get(), temporary.c_str(), 0);
      errno = error;
      return false;
    }
    fd_ = std::move(fd);
    path_ = folder + temporary;
    slot_ = RememberTemporaryFile(path_.c_str());
    return true;
  }
  errno = EAGAIN;
  return false;
}

void ReplacementFile::Commit(mode_t mode, ModeBits bits) {
  RunState& run = *run_;
  if (run.env.ChangeMode(fd_.get(), mode) != 0 && bits == ModeBits::Required) {
    throw IoError(errno, target_);
  }
  // In a batch the file is flushed and put in place later, together with others; until then it
  // stays open, locked and registered for removal on a signal.
  if (HandToBatch(run, fd_, folder_, path_, slot_, target_)) return;
  if (run.env.Sync(fd_.get()) != 0) throw IoError(errno, target_);
  if (!PutInPlace(run, PlaceOver)) throw IoError(errno, target_);
}

bool ReplacementFile::CommitIfAbsent(mode_t mode) {
  RunState& run = *run_;
  if (run.env.ChangeMode(fd_.get(), mode) != 0 || run.env.Sync(fd_.get()) != 0)
    throw IoError(errno, target_);
  if (PutInPlace(run, PlaceUnlessTaken)) return true;
  if (errno == EEXIST) return false;
  throw IoError(errno, target_);
}

bool ReplacementFile::PutInPlace(RunState& run,
                                 bool (*place)(Env& env, int dir, const std::string& from,
                                               const std::string& to)) {
  const RenamesAnnounced announced(run);
  // The file is renamed while it is still open and locked, so that no clean-up of another run
  // can remove it first.
  if (!place(run.env, folder_.get(), NameOf(path_), NameOf(target_))) return false;
  Placed(run);
  return true;
}

void ReplacementFile::Placed(RunState& run) {
  folder_index::Renamed(run, path_, target_, DT_REG);
  path_.clear();
  ForgetTemporaryFile(std::exchange(slot_, -1));
  // Its content reached the disk before it was renamed, so a failing close loses nothing.
  fd_.Close();
  if (FlushFolder(run.env, folder_.get()) != 0) {
    const std::string folder = FolderWithDelimiter(target_);
    throw IoError(errno, folder.empty() ? "." : folder);
  }
}

void ReplacementFile::Discard() {
  if (!fd_.Close()) throw IoError(errno, target_);
}

}  // namespace setup::platform
