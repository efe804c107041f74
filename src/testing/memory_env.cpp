/*
 * Imitates a Linux file system in memory, with owners, modes, descriptors, flock and power loss.
 * Each node holds its live state beside a durable one: ordinary calls change the live state, Sync
 * and DataSync copy it to the durable one, and CutPower rebuilds the live tree from that. A call
 * on a path takes mutex_, lets Resolve find the node, checks rights with Allowed and then acts.
 * Internal helpers return an errno, which most public calls turn into -1 through Fail. nodes_ owns
 * the nodes; other pointers to them are plain and rely on Collect sparing what can be reached.
 */
#include "testing/memory_env.h"

#include <dirent.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iomanip>
#include <stdexcept>
#include <unordered_map>

namespace setup::testing {

std::ostream& operator<<(std::ostream& out, const MemoryEntry& entry) {
  // std::oct stays set on a stream, so the caller's flags are put back at the end. A file with
  // mode 0644, owner and group 0 and content x prints as f 0644 0:0 "x".
  const auto flags = out.flags();
  out << entry.kind << ' ' << std::oct << std::setw(4) << std::setfill('0') << entry.mode
      << std::dec << ' ' << entry.owner << ':' << entry.group << " \"" << entry.content << '"';
  out.flags(flags);
  return out;
}

// One file, folder or link, whatever it is called. The names stand in the entries of the folders,
// so hard links are several entries with the same pointer. A folder has a single place, which is
// why it alone can carry `parent` and `name`, and both must change with every move.
struct MemoryEnv::Node {
  struct Meta {
    mode_t mode = 0;  // kind and permission bits
    uid_t owner = 0;
    gid_t group = 0;
    timespec mtime{};
  };
  // Names are looked up by a part of a path, without making a string of it.
  struct NameHash {
    using is_transparent = void;
    // Taking a string_view gives a stored std::string and a piece of a path the same hash, which
    // lookup without a temporary string depends on.
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  using Entries = std::unordered_map<std::string, Node*, NameHash, std::equal_to<>>;

  bool IsFolder() const { return S_ISDIR(meta.mode); }
  bool IsFile() const { return S_ISREG(meta.mode); }
  bool IsLink() const { return S_ISLNK(meta.mode); }

  ino_t ino = 0;
  Meta meta;
  Meta durable_meta;
  nlink_t links = 0;         // names of a file or a link
  std::string data;          // a file's bytes, a link's target
  std::string durable_data;  // what a file's last flush left
  Entries entries;           // a folder's names
  Entries durable_entries;   // what a folder's last flush left
  Node* parent = nullptr;    // a folder's folder now; null for "/" and a removed folder
  std::string name;          // a folder's name in it
  bool removed = false;      // a folder that was removed
  std::map<const OpenFile*, bool> locks;  // flock holders -> exclusive
  bool marked = false;                    // reached by Collect
};

// What one Open made. Descriptors made by DuplicateFd share it, so they share the offset, the
// status flags and the flock, which is recorded under its address.
struct MemoryEnv::OpenFile {
  Node* node = nullptr;
  int flags = 0;  // as F_GETFL gives them
  off_t offset = 0;
};

// Where a path leads: the folder holding its last name, that name and what it names (null when
// absent). `parent` is null where the path ends in ".", ".." or at "/" (name "/").
struct MemoryEnv::Found {
  Node* parent = nullptr;
  std::string name;
  Node* node = nullptr;
  bool slash = false;  // the path ends in "/"
};

namespace {

constexpr dev_t kDevice = 0x6d656d;
constexpr int kFirstFd = 3;
constexpr int kMaxFds = 65536;
constexpr int kMaxLinks = 40;
// The kernel marks every file it opens on a 64-bit machine as large (F_GETFL shows it), while
// the C library's O_LARGEFILE is 0 there.
constexpr int kLargeFile = 0100000;

int Fail(int error) {
  errno = error;
  return -1;
}

// NewNode is called with just three kinds, so what is neither a folder nor a link is a regular
// file.
unsigned char TypeOf(const MemoryEnv::Node& node) {
  if (node.IsFolder()) return DT_DIR;
  if (node.IsLink()) return DT_LNK;
  return DT_REG;
}

// Splits an absolute path of the set-up helpers into its folder and last name.
std::pair<std::string, std::string> SplitSetUpPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path[0] != '/' || path == "/") {
    throw std::logic_error("MemoryEnv: not an absolute path below /: " + std::string(path));
  }
  // "/a/b/" has lost its last slash by now and gives "/a" and "b". "/a" has its only slash at 0,
  // where the text before it would be empty, so the folder is "/".
  const size_t slash = path.rfind('/');
  return {std::string(slash == 0 ? "/" : path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

}  // namespace

MemoryEnv::MemoryEnv() : now_(1767225600) {
  // Slots 0 to 2 stay empty and Install starts after them, so the first descriptor is 3, as in a
  // process whose standard streams are open. Using 0 to 2 gives EBADF.
  fds_.resize(kFirstFd);
  root_ = NewNode(S_IFDIR | 0755);
  cwd_ = root_;
}

MemoryEnv::~MemoryEnv() = default;

// ----- Internals (mutex_ held) -----

MemoryEnv::Node* MemoryEnv::NewNode(mode_t mode) {
  nodes_.push_back(std::make_unique<Node>());
  Node* node = nodes_.back().get();
  node->ino = next_ino_++;
  node->meta.mode = mode;
  node->meta.owner = user_;
  node->meta.group = group_;
  Touch(*node);
  // The durable metadata starts equal to the live metadata, but the durable bytes of a new file
  // start empty. If just the folder is flushed after a file was written, a power cut brings the
  // file back with its mode and owner and no content.
  node->durable_meta = node->meta;
  ++made_since_collect_;
  return node;
}

void MemoryEnv::Touch(Node& node) {
  node.meta.mtime.tv_sec = now_;
  node.meta.mtime.tv_nsec = tick_;
  // Each change gets its own nanosecond, so two changes within the same second of now_ still
  // differ in time. After 999999999 the count starts at 0 again.
  tick_ = (tick_ + 1) % 1000000000;
}

// A file's bytes changed: its time, and, by anyone but root, its set-user-ID (and its
// set-group-ID where group-executable) go, as on Linux.
void MemoryEnv::Changed(Node& file) {
  Touch(file);
  if (user_ == 0) return;
  file.meta.mode &= ~S_ISUID;
  // Mode 06755 becomes 0755 in all. Mode 02644 keeps its set-group-ID, since the group cannot
  // execute the file.
  if (file.meta.mode & S_IXGRP) file.meta.mode &= ~S_ISGID;
}

// Frees the nodes that nothing can reach any more: no name now or after a power cut, no
// descriptor. Run now and then, so that a long sweep of temporary files stays small.
void MemoryEnv::Collect() {
  for (auto& node : nodes_) node->marked = false;
  // The current folder is a starting point of its own because it may have been removed and then
  // has no name anywhere.
  std::vector<Node*> pending = {root_, cwd_};
  for (const auto& file : fds_) {
    if (file) pending.push_back(file->node);
  }
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    // Live and durable entries together can form a circle. If /a/b is moved to /b and /a then into
    // it, b holds a in the live tree while a still holds b in the durable one. The mark ends the
    // walk there.
    if (node->marked) continue;
    node->marked = true;
    for (const auto& [name, child] : node->entries) pending.push_back(child);
    for (const auto& [name, child] : node->durable_entries) pending.push_back(child);
  }
  std::erase_if(nodes_, [](const std::unique_ptr<Node>& node) { return !node->marked; });
  made_since_collect_ = 0;
}

// Collects once more nodes were made since the last time than it left, so that the work stays
// in proportion to the nodes made.
void MemoryEnv::MaybeCollect() {
  // Only Collect takes nodes away, so the size is what it left plus what was made since, and
  // doubling the latter compares the two. With 6000 left, it runs at 6001 made: 12002 against
  // 12001. Callers must hold no Node pointer that is not reachable yet, so this comes before
  // Resolve and NewNode.
  if (made_since_collect_ > 4096 && made_since_collect_ * 2 > nodes_.size()) Collect();
}

size_t MemoryEnv::Inodes() {
  std::lock_guard lock(mutex_);
  // Includes nodes that nothing reaches any more but that no collection has freed yet.
  return nodes_.size();
}

bool MemoryEnv::Allowed(const Node& node, int want) const {
  if (user_ == 0) {
    // Root may read and write anything; it may run a file only where some x bit is set.
    return (want & X_OK) == 0 || node.IsFolder() || (node.meta.mode & 0111) != 0;
  }
  const mode_t mode = node.meta.mode;
  // One class alone decides, the first that fits: an owner with mode 0077 gets nothing, even
  // though others may do everything. There is one group per user and no list of further ones. For
  // mode 0640 the owner's bits are 6, so asking for W_OK | X_OK (3) yields 2 and is refused.
  const int bits = user_ == node.meta.owner    ? (mode >> 6) & 7
                   : group_ == node.meta.group ? (mode >> 3) & 7
                                               : mode & 7;
  return (bits & want) == want;
}

// The pointer stored in *file belongs to the descriptor table and holds while mutex_ is held and
// the slot is not emptied.
int MemoryEnv::FileOf(int fd, OpenFile** file) {
  if (fd < 0 || fd >= static_cast<int>(fds_.size()) || !fds_[fd]) return EBADF;
  *file = fds_[fd].get();
  return 0;
}

// Walks the path one name at a time and returns 0 or an errno without setting errno. A missing
// last name is no error: it returns 0 with `node` null and `parent` set, so that creating calls
// know where to put it. A missing name before that is ENOENT. Whether a path with a trailing slash
// names a folder is left to the caller, who finds it in `slash`.
int MemoryEnv::Resolve(int dir_fd, std::string_view path, bool follow, Found* found) {
  if (path.empty()) return ENOENT;
  // PATH_MAX counts the closing null character, so a path of exactly that many characters is
  // already too long.
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  Node* folder;
  if (path[0] == '/') {
    folder = root_;
  } else if (dir_fd == AT_FDCWD) {
    folder = cwd_;
  } else {
    if (dir_fd < 0 || dir_fd >= static_cast<int>(fds_.size()) || !fds_[dir_fd]) return EBADF;
    folder = fds_[dir_fd]->node;
    if (!folder->IsFolder()) return ENOTDIR;
  }
  std::string expanded;  // the rest of the path after a link was followed
  std::string_view rest = path;
  int links = 0;
  for (;;) {
    const size_t start = rest.find_first_not_of('/');
    // Nothing but slashes is left, which happens for "/" itself and for a link that points to it.
    if (start == std::string_view::npos) {
      found->parent = nullptr;
      found->name = "/";
      found->node = folder;
      found->slash = true;
      return 0;
    }
    rest.remove_prefix(start);
    const size_t end = rest.find('/');
    const std::string_view name = rest.substr(0, end);
    const std::string_view after =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Trailing slashes do not make another name: in "a/b//" the last one is b, with `slash` set.
    const bool last = after.find_first_not_of('/') == std::string_view::npos;
    const bool slash = !after.empty();
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    if (!folder->IsFolder()) return ENOTDIR;
    if (!Allowed(*folder, X_OK)) return EACCES;
    const bool dot = name == ".";
    const bool dot_dot = name == "..";
    // A removed folder can still be the current one or be held open. It answers to "." but has
    // neither names nor a way up.
    if (folder->removed && !dot) return ENOENT;
    Node* next = nullptr;
    if (dot) {
      next = folder;
    } else if (dot_dot) {
      next = folder->parent != nullptr ? folder->parent : folder;
    } else if (auto it = folder->entries.find(name); it != folder->entries.end()) {
      next = it->second;
    }
    if (last && (dot || dot_dot)) {
      found->parent = nullptr;
      found->name = std::string(name);
      found->node = next;
      found->slash = slash;
      return 0;
    }
    // A link in the middle of a path has to be followed to go on. The last name is followed at the
    // caller's wish, or where a slash after it asks for the folder behind the link.
    if (next != nullptr && next->IsLink() && (!last || follow || slash)) {
      // This is what ends a link that leads to itself: the link after the fortieth gives ELOOP.
      if (++links > kMaxLinks) return ELOOP;
      // Built in a separate string because `after` may point into `expanded`, which is about to be
      // replaced.
      std::string joined = next->data;
      joined += after;
      expanded = std::move(joined);
      rest = expanded;
      // A relative target goes on from the folder that holds the link. With /a/l pointing to
      // "../b", the path /a/l/c continues as "../b/c" from /a and ends at /b/c. An absolute target
      // starts over at the root.
      if (expanded[0] == '/') folder = root_;
      continue;
    }
    if (last) {
      found->parent = folder;
      found->name = std::string(name);
      found->node = next;
      found->slash = slash;
      return 0;
    }
    if (next == nullptr) return ENOENT;
    if (!next->IsFolder()) return ENOTDIR;
    folder = next;
    rest = after;
  }
}

int MemoryEnv::Install(std::shared_ptr<OpenFile> file) {
  // Takes the lowest free number, as POSIX asks: with 3 and 5 in use the next is 4. The table
  // grows only when it has no gap.
  for (size_t fd = kFirstFd; fd < fds_.size(); ++fd) {
    if (!fds_[fd]) {
      fds_[fd] = std::move(file);
      return static_cast<int>(fd);
    }
  }
  if (fds_.size() >= kMaxFds) return Fail(EMFILE);
  fds_.push_back(std::move(file));
  return static_cast<int>(fds_.size() - 1);
}

void MemoryEnv::Release(OpenFile& file) {
  // Threads are woken only if a lock was really given up. All of them are, since several waiting
  // for a shared lock can go ahead together.
  if (file.node->locks.erase(&file) > 0) unlocked_.notify_all();
}

void MemoryEnv::StatOf(const Node& node, struct stat* st) const {
  std::memset(st, 0, sizeof *st);
  st->st_dev = kDevice;
  st->st_ino = node.ino;
  st->st_mode = node.meta.mode;
  if (node.IsFolder()) {
    // Counts as traditional file systems do: the name in the parent, the folder's own "." and one
    // ".." for each folder inside. A folder with three subfolders has 5.
    st->st_nlink = node.removed ? 0 : 2;
    if (!node.removed) {
      for (const auto& [name, child] : node.entries) st->st_nlink += child->IsFolder();
    }
    st->st_size = 4096;
  } else {
    st->st_nlink = node.links;
    st->st_size = static_cast<off_t>(node.data.size());
  }
  st->st_uid = node.meta.owner;
  st->st_gid = node.meta.group;
  st->st_blksize = 4096;
  // Blocks are counted in units of 512 bytes, 8 for each started 4096: a file of 5000 bytes takes
  // 2 such pieces, or 16.
  st->st_blocks = node.IsLink() ? 0 : (st->st_size + 4095) / 4096 * 8;
  // One time is kept per node, so the three times of a stat are equal.
  st->st_mtim = node.meta.mtime;
  st->st_ctim = node.meta.mtime;
  st->st_atim = node.meta.mtime;
}

std::string MemoryEnv::FolderPath(const Node& folder) const {
  if (&folder == root_) return "/";
  std::string path;
  // Climbs by `parent` until it meets the root, so the folder must still be in the live tree. A
  // removed one has a null parent, which is why callers rule it out first.
  for (const Node* node = &folder; node != root_; node = node->parent) {
    path.insert(0, "/" + node->name);
  }
  return path;
}

// ----- Test set-up -----

namespace {

// Runs set-up as root, whoever the effective user is.
class AsRoot {
 public:
  // The user and group are saved before they are set to 0 and put back by the destructor, so they
  // return even when set-up throws. The caller must hold mutex_ for the whole life of the object.
  AsRoot(uid_t& user, gid_t& group) : user_(user), group_(group), saved_{user, group} {
    user_ = 0;
    group_ = 0;
  }
  ~AsRoot() {
    user_ = saved_.first;
    group_ = saved_.second;
  }

 private:
  uid_t& user_;
  gid_t& group_;
  std::pair<uid_t, gid_t> saved_;
};

}  // namespace

// The folder to make the set-up entry `path` in, made where missing; its last name in *name.
MemoryEnv::Node* MemoryEnv::SetUpParent(std::string_view path, std::string* name) {
  auto [folder_path, last] = SplitSetUpPath(path);
  *name = last;
  Found found;
  int error = Resolve(AT_FDCWD, folder_path, true, &found);
  // ENOENT means that a folder further up is missing. For /a/b/f in an empty tree, the call for
  // /a/b makes /a, and the second Resolve then finds b absent in an existing folder, which the
  // next step makes. The recursion ends at "/", which resolves without any entry.
  if (error == ENOENT) {
    std::string ignored;
    SetUpParent(folder_path, &ignored);
    error = Resolve(AT_FDCWD, folder_path, true, &found);
  }
  if (error == 0 && found.node == nullptr) {
    Node* folder = NewNode(S_IFDIR | 0755);
    folder->parent = found.parent;
    folder->name = found.name;
    found.parent->entries.emplace(found.name, folder);
    // Entered in both maps so that what a test sets up counts as flushed and outlives a power cut.
    found.parent->durable_entries.emplace(found.name, folder);
    return folder;
  }
  if (error != 0 || !found.node->IsFolder()) {
    throw std::logic_error("MemoryEnv: no folder for " + std::string(path));
  }
  return found.node;
}

void MemoryEnv::MakeFile(std::string_view path, std::string_view bytes, mode_t mode, uid_t owner,
                         gid_t group) {
  std::lock_guard lock(mutex_);
  AsRoot root(user_, group_);
  std::string name;
  Node* folder = SetUpParent(path, &name);
  // Set-up refuses to replace an entry, so a mistake in a test shows up as an exception instead of
  // a changed tree. The umask plays no part here: the mode is taken as given.
  if (folder->entries.contains(name)) {
    throw std::logic_error("MemoryEnv: already there: " + std::string(path));
  }
  Node* file = NewNode(S_IFREG | (mode & 07777));
  file->meta.owner = owner;
  file->meta.group = group;
  // NewNode made its durable copy before the owner and group were known, so it is taken again.
  file->durable_meta = file->meta;
  file->data = file->durable_data = std::string(bytes);
  file->links = 1;
  folder->entries.emplace(name, file);
  folder->durable_entries.emplace(name, file);
}

void MemoryEnv::MakeFolder(std::string_view path, mode_t mode, uid_t owner, gid_t group) {
  std::lock_guard lock(mutex_);
  AsRoot root(user_, group_);
  std::string name;
  Node* parent = SetUpParent(path, &name);
  if (parent->entries.contains(name)) {
    throw std::logic_error("MemoryEnv: already there: " + std::string(path));
  }
  Node* folder = NewNode(S_IFDIR | (mode & 07777));
  folder->meta.owner = owner;
  folder->meta.group = group;
  folder->durable_meta = folder->meta;
  folder->parent = parent;
  folder->name = name;
  parent->entries.emplace(name, folder);
  parent->durable_entries.emplace(name, folder);
}

void MemoryEnv::MakeLink(std::string_view path, std::string_view target) {
  std::lock_guard lock(mutex_);
  AsRoot root(user_, group_);
  std::string name;
  Node* folder = SetUpParent(path, &name);
  // An empty target is refused here and in SymlinkAt because Resolve reads the first character of
  // a target it follows.
  if (folder->entries.contains(name) || target.empty()) {
    throw std::logic_error("MemoryEnv: cannot make the link " + std::string(path));
  }
  Node* link = NewNode(S_IFLNK | 0777);
  link->data = link->durable_data = std::string(target);
  link->links = 1;
  folder->entries.emplace(name, link);
  folder->durable_entries.emplace(name, link);
}

std::optional<std::string> MemoryEnv::ReadFile(std::string_view path) {
  std::lock_guard lock(mutex_);
  AsRoot root(user_, group_);
  Found found;
  // Reads the live bytes, flushed or not. To see what a power cut leaves, CutPower has to come
  // first.
  if (Resolve(AT_FDCWD, path, true, &found) != 0 || found.node == nullptr ||
      !found.node->IsFile()) {
    return std::nullopt;
  }
  return found.node->data;
}

MemoryTree MemoryEnv::Snapshot(std::string_view root_path) {
  std::lock_guard lock(mutex_);
  AsRoot root(user_, group_);
  Found found;
  if (Resolve(AT_FDCWD, root_path, true, &found) != 0 || found.node == nullptr ||
      !found.node->IsFolder()) {
    throw std::logic_error("MemoryEnv: no folder " + std::string(root_path));
  }
  MemoryTree tree;
  std::vector<std::pair<std::string, const Node*>> pending = {{"", found.node}};
  while (!pending.empty()) {
    // This is a copy, so `prefix` and `folder` stay good after the element is popped.
    auto [prefix, folder] = pending.back();
    pending.pop_back();
    for (const auto& [name, node] : folder->entries) {
      // Paths are relative to the folder asked for and start without a slash: /d/f is "d/f" seen
      // from "/" and "f" seen from "/d". That folder itself has no entry, and links are listed but
      // not followed.
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      MemoryEntry& entry = tree[path];
      entry.kind = node->IsFolder() ? 'd' : node->IsLink() ? 'l' : 'f';
      entry.content = node->IsFolder() ? std::string() : node->data;
      entry.mode = node->meta.mode & 07777;
      entry.owner = node->meta.owner;
      entry.group = node->meta.group;
      if (node->IsFolder()) pending.emplace_back(path, node);
    }
  }
  return tree;
}

void MemoryEnv::SetUser(uid_t user, gid_t group) {
  // Descriptors that are already open keep working for the new user, since Read and Write look at
  // the flags of the descriptor and not at the mode of the file.
  std::lock_guard lock(mutex_);
  user_ = user;
  group_ = group;
}

void MemoryEnv::SetUmask(mode_t mask) {
  std::lock_guard lock(mutex_);
  umask_ = mask & 0777;
}

void MemoryEnv::SetNow(std::time_t now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

std::vector<StartedProgram> MemoryEnv::Started() {
  std::lock_guard lock(mutex_);
  return started_;
}

int MemoryEnv::OpenDescriptors() {
  std::lock_guard lock(mutex_);
  // Duplicates count one by one, so a test can compare the number before and after some work to
  // find a descriptor left open.
  return static_cast<int>(
      std::count_if(fds_.begin(), fds_.end(), [](const auto& file) { return file != nullptr; }));
}

void MemoryEnv::CutPower() {
  std::lock_guard lock(mutex_);
  // All descriptors are dropped at once, and a thread waiting in Lock finds its own gone when it
  // is woken below.
  fds_.assign(kFirstFd, nullptr);
  for (auto& node : nodes_) {
    node->locks.clear();
    node->marked = false;
    node->links = 0;
  }
  unlocked_.notify_all();
  // Walk the durable tree from "/", breadth first: each folder gets its flushed entries, each
  // file its flushed bytes; a folder met a second time is dropped there (see the header).
  std::deque<Node*> pending = {root_};
  root_->marked = true;
  while (!pending.empty()) {
    Node* folder = pending.front();
    pending.pop_front();
    folder->entries = folder->durable_entries;
    folder->meta = folder->durable_meta;
    folder->removed = false;
    // The copy lets entries be erased during the loop. Sorting it makes the result the same on
    // each run, because the order of an unordered map is unspecified.
    std::vector<std::pair<std::string, Node*>> by_name(folder->entries.begin(),
                                                       folder->entries.end());
    std::sort(by_name.begin(), by_name.end());
    for (const auto& [name, node] : by_name) {
      if (node->IsFolder()) {
        // If x was moved from /a to /b and only /b was flushed, both durable folders name it. /a
        // comes first in the walk and keeps x, and the entry in /b is dropped, so that a folder
        // has one parent.
        if (node->marked) {
          folder->entries.erase(name);
          continue;
        }
        node->parent = folder;
        node->name = name;
        pending.push_back(node);
      } else if (!node->marked) {
        // A file with several names is restored when first met, while the link count below grows
        // with each name.
        node->data = node->durable_data;
        node->meta = node->durable_meta;
      }
      node->marked = true;
      ++node->links;
    }
  }
  // What no durable name reaches is gone: keep the durable state of the folders only as
  // reached, so that a later cut cannot bring a dropped folder back.
  for (auto& node : nodes_) {
    if (node->IsFolder() && node->marked) node->durable_entries = node->entries;
  }
  root_->parent = nullptr;
  // The old current folder may be unreachable now, and Collect would keep it as a starting point,
  // so this comes first.
  cwd_ = root_;
  Collect();
}

// ----- Descriptors -----

int MemoryEnv::Open(const char* path, int flags, mode_t mode) {
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int MemoryEnv::OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (path == nullptr) return Fail(EFAULT);
  MaybeCollect();
  const bool path_only = (flags & O_PATH) != 0;
  const int access = flags & O_ACCMODE;
  // Both access bits set is no valid mode. With O_PATH the access mode and the creating flags are
  // ignored.
  if (!path_only && access == O_ACCMODE) return Fail(EINVAL);
  const bool create = !path_only && (flags & O_CREAT) != 0;
  const bool exclusive = create && (flags & O_EXCL) != 0;
  Found found;
  // With O_CREAT | O_EXCL the last link is not followed, so even a link to nothing counts as
  // existing and gives EEXIST.
  if (int error = Resolve(dir_fd, path, !(flags & O_NOFOLLOW) && !exclusive, &found)) {
    return Fail(error);
  }
  Node* node = found.node;
  if (node == nullptr) {
    if (!create) return Fail(ENOENT);
    if (found.slash) return Fail(EISDIR);
    if (found.parent->removed) return Fail(ENOENT);
    if (!Allowed(*found.parent, W_OK | X_OK)) return Fail(EACCES);
    // A null node comes with a parent, so the new entry has a place. The mode is not checked
    // against `access`: a file created with mode 0 can still be written through this descriptor. A
    // mode of 0666 under a umask of 022 becomes 0644.
    node = NewNode(S_IFREG | (mode & 07777 & ~umask_));
    node->links = 1;
    found.parent->entries.emplace(found.name, node);
    Touch(*found.parent);
  } else {
    if (exclusive) return Fail(EEXIST);
    // A link is still there at this point only where it was not to be followed. O_PATH may open
    // the link itself, which ReadLinkAt can then read by its descriptor.
    if (node->IsLink() && !path_only) return Fail(ELOOP);
    if ((found.slash || (flags & O_DIRECTORY)) && !node->IsFolder()) return Fail(ENOTDIR);
    if (!path_only) {
      if (node->IsFolder() && (access != O_RDONLY || create)) return Fail(EISDIR);
      // Truncating needs the right to write even when the file is opened for reading.
      const int want = (access != O_WRONLY ? R_OK : 0) | (access != O_RDONLY ? W_OK : 0) |
                       (flags & O_TRUNC ? W_OK : 0);
      if (!Allowed(*node, want)) return Fail(EACCES);
      if ((flags & O_TRUNC) && node->IsFile()) {
        // The flushed bytes stay in durable_data, so a cut before the next flush brings the old
        // content back.
        node->data.clear();
        Touch(*node);
      }
    }
  }
  auto file = std::make_shared<OpenFile>();
  file->node = node;
  file->flags = path_only
                    ? flags & (O_PATH | O_DIRECTORY | O_NOFOLLOW)
                    : (flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_CLOEXEC)) | kLargeFile;
  return Install(std::move(file));
}

int MemoryEnv::Close(int fd) {
  std::lock_guard lock(mutex_);
  OpenFile* open = nullptr;
  if (int error = FileOf(fd, &open)) return Fail(error);
  // The slot is emptied first, so the count shows who else holds the open file. With 3 and 4 on
  // one open file, closing 3 finds a count of 2 and keeps the lock, and closing 4 finds 1 and
  // releases it.
  const std::shared_ptr<OpenFile> file = std::move(fds_[fd]);
  if (file.use_count() == 1) Release(*file);
  return 0;
}

int MemoryEnv::DuplicateFd(int fd) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (int error = FileOf(fd, &file)) return Fail(error);
  return Install(fds_[fd]);
}

ssize_t MemoryEnv::Read(int fd, void* buffer, size_t count) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH) || (file->flags & O_ACCMODE) == O_WRONLY) {
    return Fail(EBADF);
  }
  if (file->node->IsFolder()) return Fail(EISDIR);
  const std::string& data = file->node->data;
  // Seek may have moved past the end. This test must precede the subtraction below, which would
  // wrap around for such an offset.
  if (file->offset >= static_cast<off_t>(data.size())) return 0;
  const size_t n = std::min(count, data.size() - static_cast<size_t>(file->offset));
  std::memcpy(buffer, data.data() + file->offset, n);
  file->offset += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

namespace {
void WriteAt(std::string& data, off_t offset, const void* buffer, size_t count) {
  const size_t end = static_cast<size_t>(offset) + count;
  // A gap is filled with zero bytes: writing 2 bytes at offset 5 of a 3-byte file makes it 7 long,
  // with zeros at 3 and 4.
  if (data.size() < end) data.resize(end);
  std::memcpy(data.data() + offset, buffer, count);
}
}  // namespace

ssize_t MemoryEnv::Write(int fd, const void* buffer, size_t count) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH) || (file->flags & O_ACCMODE) == O_RDONLY) {
    return Fail(EBADF);
  }
  Node& node = *file->node;
  // The end is looked up for each write, so appending through two descriptors does not overwrite,
  // whatever their offsets were.
  if (file->flags & O_APPEND) file->offset = static_cast<off_t>(node.data.size());
  if (count == 0) return 0;
  WriteAt(node.data, file->offset, buffer, count);
  file->offset += static_cast<off_t>(count);
  Changed(node);
  return static_cast<ssize_t>(count);
}

ssize_t MemoryEnv::PRead(int fd, void* buffer, size_t count, off_t offset) {
  std::lock_guard lock(mutex_);
  if (offset < 0) return Fail(EINVAL);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH) || (file->flags & O_ACCMODE) == O_WRONLY) {
    return Fail(EBADF);
  }
  if (file->node->IsFolder()) return Fail(EISDIR);
  const std::string& data = file->node->data;
  if (offset >= static_cast<off_t>(data.size())) return 0;
  const size_t n = std::min(count, data.size() - static_cast<size_t>(offset));
  // Unlike Read, this leaves the shared offset alone.
  std::memcpy(buffer, data.data() + offset, n);
  return static_cast<ssize_t>(n);
}

off_t MemoryEnv::Seek(int fd, off_t offset, int whence) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  off_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = file->offset;
      break;
    case SEEK_END:
      base = file->node->IsFolder() ? 0 : static_cast<off_t>(file->node->data.size());
      break;
    default:
      return Fail(EINVAL);
  }
  if (base + offset < 0) return Fail(EINVAL);
  file->offset = base + offset;
  return file->offset;
}

int MemoryEnv::Truncate(int fd, off_t length) {
  std::lock_guard lock(mutex_);
  if (length < 0) return Fail(EINVAL);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  if (!file->node->IsFile() || (file->flags & O_ACCMODE) == O_RDONLY) return Fail(EINVAL);
  // A longer length adds zero bytes. The offset of the descriptor does not move, even if it now
  // lies beyond the end.
  file->node->data.resize(static_cast<size_t>(length));
  Changed(*file->node);
  return 0;
}

ssize_t MemoryEnv::CopyFileRange(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                                 size_t count) {
  std::lock_guard lock(mutex_);
  OpenFile* in = nullptr;
  OpenFile* out = nullptr;
  if (FileOf(in_fd, &in) != 0 || FileOf(out_fd, &out) != 0 || (in->flags & O_PATH) ||
      (out->flags & O_PATH)) {
    return Fail(EBADF);
  }
  if (in->node->IsFolder() || out->node->IsFolder()) return Fail(EISDIR);
  if (!in->node->IsFile() || !out->node->IsFile()) return Fail(EINVAL);
  if ((in->flags & O_ACCMODE) == O_WRONLY || (out->flags & O_ACCMODE) == O_RDONLY ||
      (out->flags & O_APPEND)) {
    return Fail(EBADF);
  }
  // An offset passed by pointer takes the place of the descriptor's own, and only the one used is
  // moved on at the end.
  const off_t from = in_offset != nullptr ? *in_offset : in->offset;
  const off_t to = out_offset != nullptr ? *out_offset : out->offset;
  if (from < 0 || to < 0) return Fail(EINVAL);
  const std::string& source = in->node->data;
  const size_t n = from >= static_cast<off_t>(source.size())
                       ? 0
                       : std::min(count, source.size() - static_cast<size_t>(from));
  // Both ranges leave out their end. Within one file, copying 5 bytes from 0 to 4 overlaps and
  // fails, while 4 bytes just fit.
  if (in->node == out->node && from < to + static_cast<off_t>(n) &&
      to < from + static_cast<off_t>(n)) {
    return Fail(EINVAL);
  }
  if (n > 0) {
    // Copied out first because both ends may be the same string, which WriteAt can move in memory
    // when it grows.
    const std::string bytes = source.substr(static_cast<size_t>(from), n);
    WriteAt(out->node->data, to, bytes.data(), n);
    Changed(*out->node);
  }
  (in_offset != nullptr ? *in_offset : in->offset) = from + static_cast<off_t>(n);
  (out_offset != nullptr ? *out_offset : out->offset) = to + static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

int MemoryEnv::GetStatusFlags(int fd) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (int error = FileOf(fd, &file)) return Fail(error);
  return file->flags;
}

int MemoryEnv::SetStatusFlags(int fd, int flags) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  constexpr int kChangeable = O_APPEND | O_NONBLOCK | O_ASYNC | O_DIRECT | O_NOATIME;
  // Other bits, the access mode among them, are ignored without an error. Duplicates of the
  // descriptor see the change, as they share these flags.
  file->flags = (file->flags & ~kChangeable) | (flags & kChangeable);
  return 0;
}

int MemoryEnv::Lock(int fd, int operation) {
  std::unique_lock lock(mutex_);
  OpenFile* open = nullptr;
  if (FileOf(fd, &open) != 0 || (open->flags & O_PATH)) return Fail(EBADF);
  const std::shared_ptr<OpenFile> file = fds_[fd];  // kept while this waits
  const int kind = operation & ~LOCK_NB;
  if (kind == LOCK_UN) {
    Release(*file);
    return 0;
  }
  if (kind != LOCK_SH && kind != LOCK_EX) return Fail(EINVAL);
  const bool exclusive = kind == LOCK_EX;
  for (;;) {
    Node& node = *file->node;
    // Another holder is in the way if either side is exclusive. The caller's own lock does not
    // count, which lets it change from shared to exclusive and back.
    const bool taken = std::any_of(node.locks.begin(), node.locks.end(), [&](const auto& held) {
      return held.first != file.get() && (exclusive || held.second);
    });
    if (!taken) {
      node.locks[file.get()] = exclusive;
      return 0;
    }
    // As on Linux, a lock being converted is given up first.
    Release(*file);
    if (operation & LOCK_NB) return Fail(EWOULDBLOCK);
    // Waiting gives up mutex_, so other calls can change anything meanwhile. That is why the loop
    // checks the holders afresh after waking.
    unlocked_.wait(lock);
    // A descriptor closed meanwhile (or by CutPower) may have been the last way to the node,
    // which the next collection frees: stop waiting then.
    if (fds_.size() <= static_cast<size_t>(fd) || fds_[fd] != file) return Fail(EBADF);
  }
}

std::optional<std::vector<platform::FolderEntry>> MemoryEnv::ListFolder(int dir_fd) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(dir_fd, &file) != 0) {
    errno = EBADF;
    return std::nullopt;
  }
  // As the C library's fdopendir: first whether it is a folder, then whether it can be read.
  const Node& folder = *file->node;
  if (!folder.IsFolder() || (file->flags & O_PATH)) {
    errno = folder.IsFolder() ? EBADF : ENOTDIR;
    return std::nullopt;
  }
  std::vector<platform::FolderEntry> entries;
  entries.reserve(folder.entries.size());
  // The names come in no particular order and without "." and "..". The right to read the folder
  // was checked when it was opened.
  for (const auto& [name, node] : folder.entries) entries.push_back({name, TypeOf(*node)});
  return entries;
}

// ----- Status -----

int MemoryEnv::Stat(const char* path, struct stat* st) { return StatAt(AT_FDCWD, path, st, 0); }

int MemoryEnv::LinkStat(const char* path, struct stat* st) {
  return StatAt(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

int MemoryEnv::FdStat(int fd, struct stat* st) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (int error = FileOf(fd, &file)) return Fail(error);
  StatOf(*file->node, st);
  return 0;
}

int MemoryEnv::StatAt(int dir_fd, const char* path, struct stat* st, int flags) {
  if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT)) return Fail(EINVAL);
  if (path == nullptr) return Fail(EFAULT);
  if ((flags & AT_EMPTY_PATH) && *path == '\0') {
    // FdStat takes mutex_ itself, and a std::mutex must not be locked twice by one thread, so this
    // has to happen before the lock below.
    if (dir_fd != AT_FDCWD) return FdStat(dir_fd, st);
    path = ".";
  }
  std::lock_guard lock(mutex_);
  Found found;
  if (int error = Resolve(dir_fd, path, !(flags & AT_SYMLINK_NOFOLLOW), &found)) {
    return Fail(error);
  }
  if (found.node == nullptr) return Fail(ENOENT);
  // Resolve accepts "/f/" for a plain file and leaves the slash to be judged here.
  if (found.slash && !found.node->IsFolder()) return Fail(ENOTDIR);
  StatOf(*found.node, st);
  return 0;
}

int MemoryEnv::Access(int dir_fd, const char* path, int mode, int flags) {
  std::lock_guard lock(mutex_);
  if ((flags & ~(AT_EACCESS | AT_SYMLINK_NOFOLLOW)) || (mode & ~(R_OK | W_OK | X_OK))) {
    return Fail(EINVAL);
  }
  if (path == nullptr) return Fail(EFAULT);
  Found found;
  if (int error = Resolve(dir_fd, path, !(flags & AT_SYMLINK_NOFOLLOW), &found)) {
    return Fail(error);
  }
  if (found.node == nullptr) return Fail(ENOENT);
  if (found.slash && !found.node->IsFolder()) return Fail(ENOTDIR);
  // F_OK asks for existence alone. There is one user identity here, so AT_EACCESS makes no
  // difference.
  if (mode != F_OK && !Allowed(*found.node, mode)) return Fail(EACCES);
  return 0;
}

ssize_t MemoryEnv::ReadLinkAt(int dir_fd, const char* path, char* buffer, size_t size) {
  std::lock_guard lock(mutex_);
  if (path == nullptr) return Fail(EFAULT);
  if (size == 0) return Fail(EINVAL);
  Found found;
  // An empty path reads the link that `dir_fd` itself names (opened with O_PATH | O_NOFOLLOW),
  // as the walk through an installation reads the very link whose owner it judged.
  OpenFile* file = nullptr;
  if (*path == '\0' && dir_fd != AT_FDCWD && FileOf(dir_fd, &file) == 0 && file->node->IsLink()) {
    found.node = file->node;
  } else if (int error = Resolve(dir_fd, path, false, &found)) {
    return Fail(error);
  }
  if (found.node == nullptr) return Fail(ENOENT);
  if (!found.node->IsLink()) return Fail(EINVAL);
  // As with readlink, a target too long for the buffer is cut and no null character is added: 10
  // bytes into a buffer of 4 return 4.
  const size_t n = std::min(size, found.node->data.size());
  std::memcpy(buffer, found.node->data.data(), n);
  return static_cast<ssize_t>(n);
}

std::optional<std::string> MemoryEnv::RealPath(const char* path) {
  std::lock_guard lock(mutex_);
  if (path == nullptr) {
    errno = EINVAL;
    return std::nullopt;
  }
  Found found;
  int error = Resolve(AT_FDCWD, path, true, &found);
  if (error == 0 && found.node == nullptr) error = ENOENT;
  if (error == 0 && found.slash && !found.node->IsFolder()) error = ENOTDIR;
  // A removed folder is still found through "." when it is the current one, but it has no path to
  // report.
  if (error == 0 && found.node->IsFolder() && found.node->removed) error = ENOENT;
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  if (found.node->IsFolder()) return FolderPath(*found.node);
  // `parent` is null only where a folder was found, so a file or link has one here. Links were
  // followed on the way, so this is the real folder, not the one the caller wrote.
  const std::string folder = FolderPath(*found.parent);
  return (folder == "/" ? "" : folder) + "/" + found.name;
}

// ----- Changes to folders -----

int MemoryEnv::MakeFolderAt(int dir_fd, const char* path, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (path == nullptr) return Fail(EFAULT);
  MaybeCollect();
  Found found;
  if (int error = Resolve(dir_fd, path, false, &found)) return Fail(error);
  if (found.node != nullptr) return Fail(EEXIST);
  if (found.parent->removed) return Fail(ENOENT);
  if (!Allowed(*found.parent, W_OK | X_OK)) return Fail(EACCES);
  // Unlike a file, a new folder does not take set-user-ID or set-group-ID from `mode`; the sticky
  // bit stays.
  Node* folder = NewNode(S_IFDIR | (mode & 01777 & ~umask_));
  folder->parent = found.parent;
  folder->name = found.name;
  // Entered in the live names alone: until the parent is flushed, a power cut takes the new folder
  // away again.
  found.parent->entries.emplace(found.name, folder);
  Touch(*found.parent);
  return 0;
}

int MemoryEnv::UnlinkAt(int dir_fd, const char* path, int flags) {
  std::lock_guard lock(mutex_);
  if (flags & ~AT_REMOVEDIR) return Fail(EINVAL);
  if (path == nullptr) return Fail(EFAULT);
  const bool folder = (flags & AT_REMOVEDIR) != 0;
  Found found;
  if (int error = Resolve(dir_fd, path, false, &found)) return Fail(error);
  // Such a path ends in ".", ".." or "/", so there is no entry to remove, and the error depends on
  // which it was.
  if (found.parent == nullptr) {
    if (!folder) return Fail(EISDIR);
    return Fail(found.name == "." ? EINVAL : found.name == ".." ? ENOTEMPTY : EBUSY);
  }
  Node* node = found.node;
  if (node == nullptr) return Fail(ENOENT);
  if (!folder && found.slash) return Fail(node->IsFolder() ? EISDIR : ENOTDIR);
  if (!Allowed(*found.parent, W_OK | X_OK)) return Fail(EACCES);
  if (folder) {
    if (!node->IsFolder()) return Fail(ENOTDIR);
    if (!node->entries.empty()) return Fail(ENOTEMPTY);
    // The node itself stays, as it may be open, current or still named in a durable folder. The
    // flag makes Resolve refuse names in it, and CutPower clears it if the folder comes back.
    node->removed = true;
    node->parent = nullptr;
  } else {
    if (node->IsFolder()) return Fail(EISDIR);
    // Open descriptors can go on using the bytes, because the node is freed by a collection and
    // not here.
    --node->links;
  }
  found.parent->entries.erase(found.name);
  Touch(*found.parent);
  return 0;
}

namespace {
// Whether `folder` is `ancestor` or lies below it.
bool Within(const MemoryEnv::Node* folder, const MemoryEnv::Node* ancestor) {
  // Ends at the root or at a removed folder, both of which have a null parent.
  for (; folder != nullptr; folder = folder->parent) {
    if (folder == ancestor) return true;
  }
  return false;
}
}  // namespace

int MemoryEnv::RenameAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to,
                        unsigned flags) {
  std::lock_guard lock(mutex_);
  if (from == nullptr || to == nullptr) return Fail(EFAULT);
  const bool no_replace = (flags & RENAME_NOREPLACE) != 0;
  const bool exchange = (flags & RENAME_EXCHANGE) != 0;
  if ((flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE)) || (no_replace && exchange)) {
    return Fail(EINVAL);
  }
  Found source;
  Found target;
  if (int error = Resolve(from_dir_fd, from, false, &source)) return Fail(error);
  if (int error = Resolve(to_dir_fd, to, false, &target)) return Fail(error);
  if (source.parent == nullptr) return Fail(EBUSY);
  if (target.parent == nullptr) return Fail(no_replace ? EEXIST : EBUSY);
  Node* moved = source.node;
  Node* replaced = target.node;
  if (moved == nullptr) return Fail(ENOENT);
  if (no_replace && replaced != nullptr) return Fail(EEXIST);
  if (exchange && replaced == nullptr) return Fail(ENOENT);
  if (!moved->IsFolder() && (source.slash || (!exchange && target.slash))) return Fail(ENOTDIR);
  // Moving /a to /a/b/c would cut the folder off from the root and make it its own ancestor.
  if (moved->IsFolder() && Within(target.parent, moved)) return Fail(EINVAL);
  // Here the target holds the source, as in moving /a/b/c onto /a. A plain rename would replace a
  // folder that cannot be empty, and an exchange would close the same kind of circle.
  if (replaced != nullptr && replaced->IsFolder() && Within(source.parent, replaced)) {
    return Fail(exchange ? EINVAL : ENOTEMPTY);
  }
  // Two names of one file: the call succeeds and both names stay, as POSIX has it. It also means
  // that from here on the two entries differ, which the erasing and storing below depend on.
  if (moved == replaced) return 0;
  if (!Allowed(*source.parent, W_OK | X_OK)) return Fail(EACCES);
  if (!Allowed(*target.parent, W_OK | X_OK)) return Fail(EACCES);
  if (replaced == nullptr && target.parent->removed) return Fail(ENOENT);
  if (replaced != nullptr && !exchange) {
    if (moved->IsFolder() && !replaced->IsFolder()) return Fail(ENOTDIR);
    if (!moved->IsFolder() && replaced->IsFolder()) return Fail(EISDIR);
  }
  if (source.parent != target.parent) {
    // A folder that changes folders changes its "..".
    if (moved->IsFolder() && !Allowed(*moved, W_OK)) return Fail(EACCES);
    if (exchange && replaced->IsFolder() && !Allowed(*replaced, W_OK)) return Fail(EACCES);
  }
  if (!exchange && replaced != nullptr && replaced->IsFolder() && !replaced->entries.empty()) {
    return Fail(ENOTEMPTY);
  }
  if (exchange) {
    source.parent->entries[source.name] = replaced;
    if (replaced->IsFolder()) {
      replaced->parent = source.parent;
      replaced->name = source.name;
    }
  } else {
    if (replaced != nullptr && replaced->IsFolder()) {
      replaced->removed = true;
      replaced->parent = nullptr;
    } else if (replaced != nullptr) {
      // The replaced file loses this name only; it may have others or be open.
      --replaced->links;
    }
    source.parent->entries.erase(source.name);
  }
  target.parent->entries[target.name] = moved;
  if (moved->IsFolder()) {
    moved->parent = target.parent;
    moved->name = target.name;
  }
  // Only the live names have changed, so both folders need a flush. If just the source folder is
  // flushed before a cut, the moved entry may be found in neither.
  Touch(*source.parent);
  Touch(*target.parent);
  return 0;
}

int MemoryEnv::LinkAt(int from_dir_fd, const char* from, int to_dir_fd, const char* to, int flags) {
  std::lock_guard lock(mutex_);
  if (flags & ~AT_SYMLINK_FOLLOW) return Fail(EINVAL);
  if (from == nullptr || to == nullptr) return Fail(EFAULT);
  Found source;
  Found target;
  if (int error = Resolve(from_dir_fd, from, (flags & AT_SYMLINK_FOLLOW) != 0, &source)) {
    return Fail(error);
  }
  if (source.node == nullptr) return Fail(ENOENT);
  if (int error = Resolve(to_dir_fd, to, false, &target)) return Fail(error);
  if (target.node != nullptr || target.parent == nullptr) return Fail(EEXIST);
  if (target.slash) return Fail(ENOENT);
  Node* node = source.node;
  // Protected hard links: another user's file only where this user may read and write it.
  if (user_ != 0 && node->meta.owner != user_ &&
      (!node->IsFile() || (node->meta.mode & S_ISUID) || !Allowed(*node, R_OK | W_OK))) {
    return Fail(EPERM);
  }
  if (!Allowed(*target.parent, W_OK | X_OK)) return Fail(EACCES);
  if (target.parent->removed) return Fail(ENOENT);
  // Folders cannot have a second name, which keeps `parent` and `name` of a folder unambiguous.
  if (node->IsFolder()) return Fail(EPERM);
  ++node->links;
  target.parent->entries.emplace(target.name, node);
  Touch(*target.parent);
  return 0;
}

int MemoryEnv::SymlinkAt(const char* target, int dir_fd, const char* path) {
  std::lock_guard lock(mutex_);
  if (target == nullptr || path == nullptr) return Fail(EFAULT);
  if (*target == '\0') return Fail(ENOENT);
  MaybeCollect();
  Found found;
  if (int error = Resolve(dir_fd, path, false, &found)) return Fail(error);
  if (found.node != nullptr || found.parent == nullptr) return Fail(EEXIST);
  if (found.slash) return Fail(ENOENT);
  if (!Allowed(*found.parent, W_OK | X_OK)) return Fail(EACCES);
  if (found.parent->removed) return Fail(ENOENT);
  Node* link = NewNode(S_IFLNK | 0777);
  // The target counts as durable at once. A link can be opened only with O_PATH, which Sync
  // refuses, so there would be no way to flush it; its name still waits for a flush of the folder.
  link->data = link->durable_data = target;
  link->links = 1;
  found.parent->entries.emplace(found.name, link);
  Touch(*found.parent);
  return 0;
}

int MemoryEnv::ChangeMode(int fd, mode_t mode) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  Node& node = *file->node;
  if (user_ != 0 && user_ != node.meta.owner) return Fail(EPERM);
  mode &= 07777;
  // Only a member of the file's group may keep its set-group-ID.
  if (user_ != 0 && group_ != node.meta.group && !node.IsFolder()) mode &= ~S_ISGID;
  // The kind of the node lives in the same field and must be carried over, or it would stop being
  // a file or folder.
  node.meta.mode = (node.meta.mode & S_IFMT) | mode;
  return 0;
}

namespace {
// The rules of chown: root may give anything away; an owner may only change the group to its
// own. A changed owner or group clears set-user-ID (and set-group-ID where group-executable)
// of anything but a folder.
int ChangeOwnerOf(MemoryEnv::Node& node, uid_t user, gid_t user_group, uid_t owner, gid_t group) {
  const bool keep_owner = owner == static_cast<uid_t>(-1);
  const bool keep_group = group == static_cast<gid_t>(-1);
  if (user != 0) {
    // An owner may pass its own number again, and a group that is either the present one or its
    // own.
    if (node.meta.owner != user || (!keep_owner && owner != node.meta.owner) ||
        (!keep_group && group != node.meta.group && group != user_group)) {
      return EPERM;
    }
  }
  if (!keep_owner) node.meta.owner = owner;
  if (!keep_group) node.meta.group = group;
  // Passing -1 for both changes nothing and clears nothing. Any other value counts, even one equal
  // to the old: mode 04755 becomes 0755.
  if ((!keep_owner || !keep_group) && !node.IsFolder() && !node.IsLink()) {
    node.meta.mode &= ~S_ISUID;
    if (node.meta.mode & S_IXGRP) node.meta.mode &= ~S_ISGID;
  }
  return 0;
}
}  // namespace

int MemoryEnv::ChangeOwner(int fd, uid_t owner, gid_t group) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  if (int error = ChangeOwnerOf(*file->node, user_, group_, owner, group)) return Fail(error);
  return 0;
}

int MemoryEnv::ChangeOwnerAt(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) {
  std::lock_guard lock(mutex_);
  if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) return Fail(EINVAL);
  if (path == nullptr) return Fail(EFAULT);
  Node* node = nullptr;
  // With an empty path the node behind the descriptor is changed, even one opened with O_PATH,
  // which ChangeOwner refuses.
  if ((flags & AT_EMPTY_PATH) && *path == '\0' && dir_fd != AT_FDCWD) {
    OpenFile* file = nullptr;
    if (int error = FileOf(dir_fd, &file)) return Fail(error);
    node = file->node;
  } else {
    Found found;
    if (int error = Resolve(dir_fd, *path == '\0' && (flags & AT_EMPTY_PATH) ? "." : path,
                            !(flags & AT_SYMLINK_NOFOLLOW), &found)) {
      return Fail(error);
    }
    if (found.node == nullptr) return Fail(ENOENT);
    node = found.node;
  }
  if (int error = ChangeOwnerOf(*node, user_, group_, owner, group)) return Fail(error);
  return 0;
}

// ----- Flushing -----

int MemoryEnv::Sync(int fd) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  Node& node = *file->node;
  if (node.IsFolder()) {
    // Makes the names durable but not what they lead to: a file in the folder needs its own flush,
    // or it comes back with its older bytes.
    node.durable_entries = node.entries;
  } else {
    node.durable_data = node.data;
  }
  node.durable_meta = node.meta;
  return 0;
}

int MemoryEnv::DataSync(int fd) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  Node& node = *file->node;
  // A folder's entries are its data: the durability checker counts both flushes alike.
  if (node.IsFolder()) {
    node.durable_entries = node.entries;
  } else {
    // The metadata is left out, so a mode changed before this call and not followed by Sync is
    // lost in a power cut.
    node.durable_data = node.data;
  }
  return 0;
}

int MemoryEnv::StartWriteBack(int fd, off_t offset, off_t length) {
  std::lock_guard lock(mutex_);
  OpenFile* file = nullptr;
  if (FileOf(fd, &file) != 0 || (file->flags & O_PATH)) return Fail(EBADF);
  // Checks its arguments and makes nothing durable, so a caller still needs Sync or DataSync
  // before it can count on its bytes.
  if (offset < 0 || length < 0) return Fail(EINVAL);
  return 0;
}

// ----- The process and the clock -----

std::string MemoryEnv::CurrentDirectory() {
  std::lock_guard lock(mutex_);
  // A removed folder has no way up to the root, so FolderPath must not be asked about it.
  if (cwd_->removed) {
    errno = ENOENT;
    return std::string();
  }
  return FolderPath(*cwd_);
}

int MemoryEnv::ChangeDirectory(const char* path) {
  std::lock_guard lock(mutex_);
  if (path == nullptr) return Fail(EFAULT);
  Found found;
  if (int error = Resolve(AT_FDCWD, path, true, &found)) return Fail(error);
  if (found.node == nullptr) return Fail(ENOENT);
  if (!found.node->IsFolder()) return Fail(ENOTDIR);
  if (!Allowed(*found.node, X_OK)) return Fail(EACCES);
  cwd_ = found.node;
  return 0;
}

uid_t MemoryEnv::EffectiveUser() {
  std::lock_guard lock(mutex_);
  return user_;
}

gid_t MemoryEnv::EffectiveGroup() {
  std::lock_guard lock(mutex_);
  return group_;
}

pid_t MemoryEnv::ProcessId() { return 4242; }

// The simulated process is the only one that exists.
bool MemoryEnv::ProcessExists(pid_t pid) { return pid == ProcessId(); }

int MemoryEnv::Execute(const std::string& path, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  Found found;
  if (int error = Resolve(AT_FDCWD, path, true, &found)) return error;
  if (found.node == nullptr) return ENOENT;
  if (!found.node->IsFile() || !Allowed(*found.node, X_OK)) return EACCES;
  // Nothing is run: the call is only noted for Started, and 0 stands for success. The failures
  // above return the errno directly and leave no note.
  started_.push_back({path, args});
  return 0;
}

std::time_t MemoryEnv::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

}  // namespace setup::testing
