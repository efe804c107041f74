#include "backup/containment.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "backup/journal.h"
#include "platform/env.h"
#include "platform/installation_links.h"
#include "platform/paths.h"
#include "platform/real_path.h"
#include "platform/run_state.h"

namespace setup::backup {
namespace {

using Kind = PathState::Kind;

using platform::RealPathOrAsGiven;

bool SameFolder(platform::Env& env, const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return env.Stat(a.c_str(), &sa) == 0 && env.Stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A place inside the installation: the names of its components below the installation folder.
using Names = std::vector<std::string>;

std::string Joined(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : "/") + name;
  return text;
}

// The symbolic links of the installation, either as they are now or, with the paths a
// restore puts back laid over them, as the restore will leave them. They are looked at in
// `run`, whose link rule says which of them the installer follows.
class Links {
 public:
  // `overlay`: place -> the link the restore leaves there, or nothing for no link.
  using Overlay = std::map<std::string, std::optional<std::string>>;

  Links(platform::RunState& run, std::string root, const Overlay* overlay)
      : run_(run), root_(std::move(root)), overlay_(overlay) {}

  const std::string& root() const { return root_; }

  // What the link at `place` points to; nothing when there is no link (nothing at all, a
  // folder, a file). A link whose target cannot be read is one that points nowhere safe.
  std::optional<std::string> At(const std::string& place) const {
    if (overlay_ != nullptr) {
      const auto it = overlay_->find(place);
      if (it != overlay_->end()) return it->second;
    }
    const std::string path = root_ + "/" + place;
    struct stat st;
    if (run_.env.LinkStat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    return LinkTarget(run_.env, path, st.st_size).value_or("/");
  }

  // True iff the link at `place` is one the installation holds now and the restore leaves
  // alone, and the link rule lets the installer follow it (installation_links.h): an
  // administrator's LOG on another disk. The run wrote through it, so the restore may too,
  // wherever it leads.
  bool Trusted(const std::string& place) const {
    if (overlay_ != nullptr && overlay_->count(place)) return false;
    const std::string path = root_ + "/" + place;
    struct stat st;
    return run_.env.LinkStat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
           !platform::installation_links::Forbidden(run_, path, st.st_uid);
  }

 private:
  platform::RunState& run_;
  std::string root_;  // real, without links
  const Overlay* overlay_;
};

// Called with each place whose link a walk follows; false stops the walk as one that leaves.
using LinkVisit = std::function<bool(const std::string& place)>;

// Walks `path` from the place `at` as the kernel would, following every link met on the way
// (and the last component's too when `follow_last`), and leaves `at` where it ends. False when
// the walk leaves the installation, loops, or `visit` refuses a link on the way. A component
// that does not exist ends nothing: what the restore makes there is a folder of its own.
bool Walk(const Links& links, Names& at, std::string_view path, bool follow_last, int& hops,
          const LinkVisit& visit) {
  if (!path.empty() && path.front() == '/') {
    const std::string absolute(path);
    if (!platform::IsInsideFolder(absolute, links.root())) return false;
    at.clear();
    path.remove_prefix(std::min(path.size(), links.root().size()));
  }
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.emplace_back(name);
    const bool last = i + 1 == names.size();
    if (last && !follow_last) return true;
    const std::string place = Joined(at);
    const std::optional<std::string> target = links.At(place);
    if (!target) continue;
    if (!visit(place) || ++hops > 40) return false;
    Names followed(at.begin(), at.end() - 1);
    if (Walk(links, followed, *target, /*follow_last=*/true, hops, visit)) {
      at = std::move(followed);
      continue;
    }
    // A trusted link that leads out of the installation is taken for the folder (or file) it
    // stands for: what lies behind it is the installation's, reached as the run reached it.
    if (!links.Trusted(place)) return false;
  }
  return true;
}

// Where `relative` lies in the tree that `links` describe: its folder walked with every link
// followed, and its own name; nothing when it leaves the installation or `visit` refuses.
std::optional<std::string> PlaceOf(const Links& links, const std::string& relative,
                                   const LinkVisit& visit) {
  Names at;
  int hops = 0;
  if (!Walk(links, at, relative, /*follow_last=*/false, hops, visit)) return std::nullopt;
  return Joined(at);
}

// True iff `stored` names a regular file (or nothing) directly in the backup's folder of kept
// versions, which is a real folder of the backup.
bool IsKeptVersion(platform::Env& env, const std::string& backup_dir, const std::string& stored) {
  const std::string prefix = std::string(kStoreName) + "/";
  if (!IsPlainRelativePath(stored) || stored.compare(0, prefix.size(), prefix) != 0 ||
      stored.find('/', prefix.size()) != std::string::npos) {
    return false;
  }
  struct stat st;
  const std::string store = backup_dir + "/" + kStoreName;
  if (env.LinkStat(store.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string path = backup_dir + "/" + stored;
  // Missing: the restore says so later.
  if (env.LinkStat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

// True iff a link in the folder of `relative` that points to `target` points inside the
// installation, read as the installer reads a path. Neither the folder nor the link's text is a
// copy-table column, so a name in them that begins like a drive is an ordinary name.
bool LinkStaysInside(const std::string& relative, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  return platform::RelativePathBelow({platform::ParentFolder(relative), target}).has_value();
}

// Adds a refusal for each kept version whose file has names outside the backup: a hard link
// to a file elsewhere would be read into the installation, and its owner and permission bits
// changed with the file put back. Names of the file that the backup's kept versions give it,
// and those of the installation's paths that hold it now (a run or restore stopped halfway),
// are its own.
void AddSharedKeptVersions(platform::Env& env, const Manifest& manifest,
                           const std::string& backup_dir, const std::string& root,
                           const std::vector<std::optional<std::string>>& places,
                           std::vector<std::string>& refusals) {
  using Inode = std::pair<dev_t, ino_t>;
  std::map<std::string, struct stat> kept;  // stored name -> the file
  std::map<Inode, nlink_t> own_names;
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.before.kind != Kind::File || kept.count(entry.before.stored)) continue;
    struct stat st;
    if (env.LinkStat((backup_dir + "/" + entry.before.stored).c_str(), &st) != 0) continue;
    kept.emplace(entry.before.stored, st);
    ++own_names[{st.st_dev, st.st_ino}];
  }
  std::set<std::string> seen;
  for (const std::optional<std::string>& place : places) {
    struct stat st;
    if (!place || !seen.insert(*place).second) continue;
    const std::string path = root + "/" + *place;
    if (env.LinkStat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto it = own_names.find({st.st_dev, st.st_ino});
    if (it != own_names.end()) ++it->second;
  }
  std::set<std::string> reported;
  for (const ManifestEntry& entry : manifest.entries) {
    const auto it = kept.find(entry.before.stored);
    if (entry.before.kind != Kind::File || it == kept.end()) continue;
    const struct stat& st = it->second;
    if (st.st_nlink <= own_names.at({st.st_dev, st.st_ino})) continue;
    if (!reported.insert(entry.before.stored).second) continue;
    refusals.push_back("Die Sicherung ist ungültig: die gesicherte Fassung " + entry.before.stored +
                       " von " + entry.path + " ist auch außerhalb der Sicherung verknüpft");
  }
}

}  // namespace

bool IsPlainRelativePath(const std::string& relative) {
  // The installer's own reading of a path it made below a folder (platform::RelativePathBelow)
  // leaves it as it is, and it names something below the folder.
  if (relative.empty()) return false;
  const auto inside = platform::RelativePathBelow({relative});
  return inside && *inside == relative;
}

std::vector<std::string> Refusals(platform::RunState& run, const Manifest& manifest,
                                  const std::string& backup_dir, const std::string& target_dir) {
  std::vector<std::string> refusals;
  const std::string prefix = "Die Sicherung ist ungültig: ";
  if (manifest.entries.empty()) return refusals;  // nothing to undo, anywhere
  if (!SameFolder(run.env, manifest.target, target_dir)) {
    refusals.push_back("Die Sicherung gehört zur Installation " + manifest.target + ", nicht zu " +
                       target_dir);
    return refusals;
  }
  const std::string root = RealPathOrAsGiven(run.env, target_dir);
  const std::string real_backup = RealPathOrAsGiven(run.env, backup_dir);
  // The link rule of the installation, for the links that the restore may follow out of it.
  const platform::InstallationLinks rule(run, root);
  const LinkVisit any = [](const std::string&) { return true; };
  const Links now(run, root, nullptr);

  // Where each entry lies now, and what the restore leaves at those places.
  std::vector<std::optional<std::string>> places(manifest.entries.size());
  Links::Overlay left;
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    const ManifestEntry& entry = manifest.entries[i];
    if (!IsPlainRelativePath(entry.path)) continue;
    places[i] = PlaceOf(now, entry.path, any);
    // A folder or an odd file that was there before is left as it is.
    if (!places[i] || entry.before.kind == Kind::Other || entry.before.kind == Kind::Folder) {
      continue;
    }
    left[*places[i]] = entry.before.kind == Kind::Link && !entry.folder
                           ? std::optional<std::string>(entry.before.link_target)
                           : std::nullopt;
  }
  const Links after(run, root, &left);
  // No change of the restore's is made through a link that the restore itself puts back,
  // replaces or removes: its place would depend on the order of the changes.
  std::string through;
  const LinkVisit unchanged = [&left, &through](const std::string& place) {
    if (!left.count(place)) return true;
    through = place;
    return false;
  };

  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    const ManifestEntry& entry = manifest.entries[i];
    if (!places[i]) {
      refusals.push_back(prefix + entry.path + " liegt nicht in der Installation");
      continue;
    }
    through.clear();
    const auto place_after = PlaceOf(after, entry.path, unchanged);
    if (!through.empty() || !PlaceOf(now, entry.path, unchanged)) {
      refusals.push_back(prefix + entry.path + " führt durch die Verknüpfung " + through +
                         ", die die Wiederherstellung ändert");
      continue;
    }
    if (!place_after) {
      refusals.push_back(prefix + entry.path + " liegt nicht in der Installation");
      continue;
    }
    const PathState& before = entry.before;
    if (before.kind == Kind::File && !IsKeptVersion(run.env, real_backup, before.stored)) {
      refusals.push_back(prefix + "die gesicherte Fassung " + before.stored + " von " + entry.path +
                         " liegt nicht in der Sicherung");
    }
    if (before.kind == Kind::Link && !LinkStaysInside(entry.path, before.link_target)) {
      refusals.push_back(prefix + "die Verknüpfung " + entry.path + " -> " + before.link_target +
                         " zeigt aus der Installation hinaus");
    } else if (before.kind == Kind::Link) {
      // Judged where it will lie, in the tree as the restore leaves it: a link that looks
      // inside by its text may lead out through another link.
      Names at = platform::SplitComponents(*place_after);
      at.pop_back();
      int hops = 0;
      if (!Walk(after, at, before.link_target, /*follow_last=*/true, hops, any)) {
        refusals.push_back(prefix + "die Verknüpfung " + entry.path + " -> " + before.link_target +
                           " zeigt aus der Installation hinaus");
      }
    }
  }
  if (refusals.empty())
    AddSharedKeptVersions(run.env, manifest, real_backup, root, places, refusals);
  return refusals;
}

}  // namespace setup::backup
