#include "backup/containment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "backup/journal.h"
#include "platform/paths.h"

namespace setup::backup {
namespace {

using Kind = PathState::Kind;

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool IsInside(const std::string& path, const std::string& folder) {
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  return path == folder || path.compare(0, prefix.size(), prefix) == 0;
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True iff `relative` is a path the recorder writes: the installer's own reading of it
// (platform::RelativePathInside) leaves it as it is, and it names something below the folder.
bool IsPlainRelativePath(const std::string& relative) {
  if (relative.empty()) return false;
  const auto inside = platform::RelativePathInside({relative});
  return inside && *inside == relative;
}

// True iff every folder on the way from `root` (real, without links) to `relative` that
// exists is a folder inside `root`, also where it is reached through a symbolic link.
bool StaysInside(const std::string& root, const std::string& relative) {
  std::string path = root;
  const std::vector<std::string> names = platform::SplitComponents(relative);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    path = platform::AppendName(path, names[i]);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;  // made by the restore, inside
    if (S_ISLNK(st.st_mode)) {
      const auto real = RealPath(path);
      if (!real || !IsInside(*real, root)) return false;
    } else if (!S_ISDIR(st.st_mode)) {
      return true;  // nothing can be made below a file; the restore fails there, inside
    }
  }
  return true;
}

// True iff `stored` names a regular file (or nothing) directly in the backup's folder of kept
// versions, which is a real folder of the backup.
bool IsKeptVersion(const std::string& backup_dir, const std::string& stored) {
  const std::string prefix = std::string(kStoreName) + "/";
  if (!IsPlainRelativePath(stored) || stored.compare(0, prefix.size(), prefix) != 0 ||
      stored.find('/', prefix.size()) != std::string::npos) {
    return false;
  }
  struct stat st;
  const std::string store = backup_dir + "/" + kStoreName;
  if (::lstat(store.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string path = backup_dir + "/" + stored;
  if (::lstat(path.c_str(), &st) != 0) return true;  // missing: the restore says so later
  return S_ISREG(st.st_mode);
}

// True iff a link in the folder of `relative` that points to `target` points inside the
// installation, read as the installer reads a path.
bool LinkStaysInside(const std::string& relative, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  return platform::RelativePathInside({platform::ParentFolder(relative), target}).has_value();
}

}  // namespace

std::vector<std::string> Refusals(const Manifest& manifest, const std::string& backup_dir,
                                  const std::string& target_dir) {
  std::vector<std::string> refusals;
  const std::string prefix = "Die Sicherung ist ungültig: ";
  if (manifest.entries.empty()) return refusals;  // nothing to undo, anywhere
  if (!SameFolder(manifest.target, target_dir)) {
    refusals.push_back("Die Sicherung gehört zur Installation " + manifest.target + ", nicht zu " +
                       target_dir);
    return refusals;
  }
  const std::string root = RealPath(target_dir).value_or(target_dir);
  const std::string real_backup = RealPath(backup_dir).value_or(backup_dir);
  for (const ManifestEntry& entry : manifest.entries) {
    if (!IsPlainRelativePath(entry.path) || !StaysInside(root, entry.path)) {
      refusals.push_back(prefix + entry.path + " liegt nicht in der Installation");
      continue;
    }
    const PathState& before = entry.before;
    if (before.kind == Kind::File && !IsKeptVersion(real_backup, before.stored)) {
      refusals.push_back(prefix + "die gesicherte Fassung " + before.stored + " von " + entry.path +
                         " liegt nicht in der Sicherung");
    }
    if (before.kind == Kind::Link && !LinkStaysInside(entry.path, before.link_target)) {
      refusals.push_back(prefix + "die Verknüpfung " + entry.path + " -> " + before.link_target +
                         " zeigt aus der Installation hinaus");
    }
  }
  return refusals;
}

}  // namespace setup::backup
