#include "platform/held_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/installation_links.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

UniqueFd Duplicate(Env& env, int fd) { return UniqueFd(env, env.DuplicateFd(fd)); }

// The part of `path` below the installation `root` (which ends with "/", or is "" for the
// current directory): "" for the installation folder itself; nothing when `path` is not in it.
std::optional<std::string_view> BelowRoot(const std::string& path, const std::string& root) {
  if (root.empty()) {
    if (!path.empty() && path.front() == '/') return std::nullopt;
    return std::string_view(path);
  }
  if (path.size() + 1 == root.size() && root.compare(0, path.size(), path) == 0) {
    return std::string_view();
  }
  if (path.compare(0, root.size(), root) != 0) return std::nullopt;
  return std::string_view(path).substr(root.size());
}

// Opens the entry `name` of the folder `at`, a link met there, as the rule says: a folder is
// opened without following anything; a link the rule lets us follow is read, as the very entry
// whose owner was judged, and its target opened from `at`; any other link gives EACCES.
// `link_path` is the entry's path, which the rule judges.
UniqueFd OpenNameBelow(RunState& run, int at, const std::string& name,
                       const std::string& link_path) {
  UniqueFd next(run.env, run.env.OpenAt(at, name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (next.valid() || (errno != ELOOP && errno != ENOTDIR)) return next;
  UniqueFd link(run.env, run.env.OpenAt(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!link.valid() || run.env.FdStat(link.get(), &st) != 0) return UniqueFd();
  if (!S_ISLNK(st.st_mode)) {
    errno = ENOTDIR;
    return UniqueFd();
  }
  if (installation_links::Forbidden(run, link_path, st.st_uid)) {
    errno = EACCES;
    return UniqueFd();
  }
  char target[PATH_MAX];
  const ssize_t n = run.env.ReadLinkAt(link.get(), "", target, sizeof target - 1);
  if (n < 0) return UniqueFd();
  if (static_cast<std::size_t>(n) == sizeof target - 1) {
    errno = ENAMETOOLONG;
    return UniqueFd();
  }
  target[n] = '\0';
  // What the link leads to is the choice of whoever the rule trusts; it is followed as it is.
  return UniqueFd(run.env, run.env.OpenAt(at, target, kFolderFlags));
}

}  // namespace

UniqueFd OpenHeldFolder(RunState& run, const std::string& folder) {
  const std::optional<installation_links::Root> root = installation_links::InForce(run);
  std::optional<std::string_view> below;
  if (root) below = BelowRoot(folder, root->path);
  if (!below)
    return UniqueFd(run.env, run.env.Open(folder.empty() ? "." : folder.c_str(), kFolderFlags));
  // The folder walked last is kept open in the run: a table copies file after file into the same
  // folder, and a walk per file would cost a few opens each. What it holds is the folder that was
  // checked; a name of its way swapped since leads nowhere else, the changes still land in that
  // folder.
  RunState::LastHeld& last_held = run.last_held;
  if (last_held.fd.valid() && last_held.scope == root->scope && last_held.folder == folder) {
    return Duplicate(run.env, last_held.fd.get());
  }

  // From the installation folder down; every folder of the way is kept for a "..".
  std::vector<UniqueFd> way;
  way.push_back(root->fd >= 0
                    ? Duplicate(run.env, root->fd)
                    : UniqueFd(run.env, run.env.Open(root->path.empty() ? "." : root->path.c_str(),
                                                     kFolderFlags)));
  if (!way.back().valid()) return UniqueFd();
  std::string walked = root->path;
  for (const std::string& name : SplitComponents(*below)) {
    if (name == ".") continue;
    if (name == "..") {
      if (way.size() == 1) {
        errno = EACCES;
        return UniqueFd();
      }
      way.pop_back();
      walked = FolderOf(walked);
      continue;
    }
    walked = AppendName(walked, name);
    UniqueFd next = OpenNameBelow(run, way.back().get(), name, walked);
    if (!next.valid()) return UniqueFd();
    way.push_back(std::move(next));
  }
  last_held = {root->scope, folder, Duplicate(run.env, way.back().get())};
  return std::move(way.back());
}

void ForgetHeldFolders(RunState& run) { run.last_held = {}; }

HeldEntry HoldFolderOf(RunState& run, const std::string& path) {
  return {OpenHeldFolder(run, ParentFolder(path)), NameOf(path)};
}

}  // namespace setup::platform
