#include "platform/folder_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/held_folder.h"
#include "platform/paths.h"
#include "platform/replacement_batch.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::platform {
namespace folder_index {
namespace {

// The names of one folder, keyed by their case-folded form (FoldedName), so that the exact
// name and every name that equals it without regard to case are found together.
struct Folder {
  std::unordered_multimap<std::string, folder_index::Entry> names;

  void Add(std::string_view name, unsigned char type, bool pending) {
    if (name.empty()) return;
    std::string folded = FoldedName(name);
    auto [begin, end] = names.equal_range(folded);
    for (auto it = begin; it != end; ++it) {
      if (it->second.name == name) {
        it->second.type = type;
        it->second.pending = pending;
        return;
      }
    }
    names.emplace(std::move(folded), folder_index::Entry{std::string(name), type, pending});
  }

  void Remove(std::string_view name) {
    auto [begin, end] = names.equal_range(FoldedName(name));
    for (auto it = begin; it != end; ++it) {
      if (it->second.name == name) {
        names.erase(it);
        return;
      }
    }
  }
};

// A folder was listed for a lookup of `run`.
void ListingRead(RunState& run) { ++run.listings_read; }

}  // namespace

class Index {
 public:
  // The folder `path` as indexed, read now in `run` if it has not been; nullptr when it cannot
  // be read.
  Folder* Get(RunState& run, const std::string& path) {
    if (auto it = by_path_.find(path); it != by_path_.end()) return it->second;
    const UniqueFd fd(run.env, run.env.Open(path.empty() ? "." : path.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
      // A folder we may pass through but not list stays unlisted for the run; a missing one
      // may still be made.
      if (errno == EACCES) by_path_.emplace(path, nullptr);
      return nullptr;
    }
    struct stat st;
    if (run.env.FdStat(fd.get(), &st) != 0) return nullptr;
    // The same folder reached by another spelling (a symbolic link, "..") is one folder.
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    if (auto it = folders_.find(key); it != folders_.end()) {
      by_path_.emplace(path, it->second.get());
      return it->second.get();
    }
    const std::optional<std::vector<FolderEntry>> entries = run.env.ListFolder(fd.get());
    if (!entries) return nullptr;
    ListingRead(run);
    auto folder = std::make_unique<Folder>();
    for (const FolderEntry& entry : *entries) folder->Add(entry.name, entry.type, false);
    Folder* result = folder.get();
    folders_.emplace(key, std::move(folder));
    by_path_.emplace(path, result);
    return result;
  }

  // The folder `path` if it has been read, under this spelling or another; never reads it.
  Folder* Loaded(RunState& run, const std::string& path) {
    if (auto it = by_path_.find(path); it != by_path_.end()) return it->second;
    if (folders_.empty()) return nullptr;
    struct stat st;
    if (run.env.Stat(path.empty() ? "." : path.c_str(), &st) != 0) return nullptr;
    auto it = folders_.find(std::make_pair(st.st_dev, st.st_ino));
    if (it == folders_.end()) return nullptr;
    by_path_.emplace(path, it->second.get());
    return it->second.get();
  }

  void DropRelativeNames() {
    std::erase_if(by_path_,
                  [](const auto& item) { return item.first.empty() || item.first.front() != '/'; });
  }

 private:
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Folder>> folders_;
  std::unordered_map<std::string, Folder*> by_path_;
};

namespace {

// The index of `run`; none outside a scope.
Index* Active(const RunState& run) { return run.folder_index; }

}  // namespace
}  // namespace folder_index

using folder_index::Index;

FolderIndexScope::FolderIndexScope(RunState& run) : run_(run) {
  if (run_.folder_index == nullptr) {
    run_.folder_index = new Index;
    owner_ = true;
  }
}

FolderIndexScope::~FolderIndexScope() {
  if (owner_) {
    delete run_.folder_index;
    run_.folder_index = nullptr;
  }
}

void ForgetIndexedFolders(RunState& run) {
  // What was mended meanwhile is walked afresh too.
  ForgetHeldFolders(run);
  if (run.folder_index == nullptr) return;
  // The names the index holds for files still waiting to be put in place go with it.
  PutWaitingReplacementsInPlace(run);
  delete run.folder_index;
  run.folder_index = new Index;
}

std::uint64_t FolderListingsRead(const RunState& run) { return run.listings_read; }

namespace folder_index {

Lookup Find(RunState& run, const std::string& folder, std::string_view name, Entry* entry) {
  Index* active = Active(run);
  if (active == nullptr) return Lookup::NotIndexed;
  const Folder* indexed = active->Get(run, folder);
  if (indexed == nullptr) return Lookup::NotIndexed;
  const Entry* best = nullptr;
  auto [begin, end] = indexed->names.equal_range(FoldedName(name));
  for (auto it = begin; it != end; ++it) {
    if (it->second.name == name) {
      best = &it->second;
      break;
    }
    if (best == nullptr || it->second.name < best->name) best = &it->second;
  }
  if (best == nullptr) return Lookup::Absent;
  *entry = *best;
  return Lookup::Found;
}

Lookup FindAll(RunState& run, const std::string& folder, std::string_view name,
               std::vector<Entry>* entries) {
  entries->clear();
  Index* active = Active(run);
  if (active == nullptr) return Lookup::NotIndexed;
  const Folder* indexed = active->Get(run, folder);
  if (indexed == nullptr) return Lookup::NotIndexed;
  auto [begin, end] = indexed->names.equal_range(FoldedName(name));
  for (auto it = begin; it != end; ++it) entries->push_back(it->second);
  return entries->empty() ? Lookup::Absent : Lookup::Found;
}

void Added(RunState& run, const std::string& path, unsigned char type, bool pending) {
  Index* active = Active(run);
  if (active == nullptr) return;
  const std::string parent = ParentFolder(path), name = NameOf(path);
  if (Folder* folder = active->Loaded(run, parent)) folder->Add(name, type, pending);
}

bool AddedPending(RunState& run, const std::string& path) {
  Index* active = Active(run);
  if (active == nullptr) return false;
  const std::string parent = ParentFolder(path), name = NameOf(path);
  Folder* folder = active->Get(run, parent);
  if (folder == nullptr || name.empty()) return false;
  folder->Add(name, DT_REG, true);
  return true;
}

void Removed(RunState& run, const std::string& path) {
  Index* active = Active(run);
  if (active == nullptr) return;
  const std::string parent = ParentFolder(path), name = NameOf(path);
  if (Folder* folder = active->Loaded(run, parent)) folder->Remove(name);
}

void Renamed(RunState& run, const std::string& from, const std::string& to, unsigned char type) {
  Removed(run, from);
  Added(run, to, type);
}

void ListingReadWithoutIndex(RunState& run) { ListingRead(run); }

void CurrentDirectoryChanged(RunState& run) {
  if (Index* active = Active(run)) active->DropRelativeNames();
}

}  // namespace folder_index
}  // namespace setup::platform
