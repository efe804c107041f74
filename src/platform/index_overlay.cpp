#include "platform/index_overlay.h"

#include <dirent.h>

#include <optional>
#include <utility>

#include "platform/paths.h"
#include "platform/real_path.h"

namespace setup::platform {

const std::string& IndexOverlay::FolderKey(const std::string& folder) const {
  if (auto it = folder_keys_.find(folder); it != folder_keys_.end()) return it->second;
  std::string key;
  const std::string path = folder.empty() ? "." : folder;
  if (std::optional<std::string> real = RealPath(*env_, path)) {
    key = std::move(*real);
  } else if (folder.empty() || folder == "/") {
    key = folder;
  } else {
    // Not on disk: a folder the overlay made, or none at all. Below it nothing is a link, so
    // its name and a ".." after it are taken as written.
    const std::string parent = ParentFolder(folder), name = NameOf(folder);
    const std::string parent_key = FolderKey(parent);
    if (name.empty() || name == ".") {
      key = parent_key;
    } else if (name == "..") {
      key = parent_key.rfind('/') == std::string::npos ? parent_key : FolderOf(parent_key);
    } else {
      key = AppendName(parent_key, name);
    }
  }
  return folder_keys_.emplace(folder, std::move(key)).first->second;
}

std::string IndexOverlay::Key(const std::string& path) const {
  const std::string parent = ParentFolder(path);
  std::string name = NameOf(path);
  std::string folder;
  if (name.empty() || name == "." || name == "..") {
    // The folder itself, as an entry of the folder that holds it.
    const std::string& key = FolderKey(path);
    folder = ParentFolder(key);
    name = NameOf(key);
  } else {
    folder = FolderKey(parent);
  }
  // The folder by its number, so that a key is short: most names fit into a string's own
  // storage, and a plan of many files keeps no second copy of each path.
  auto [it, added] = folder_numbers_.emplace(std::move(folder), folder_numbers_.size());
  std::string key;
  for (std::size_t number = it->second;; number >>= 7) {
    key += static_cast<char>(number < 0x80 ? number : 0x80 | (number & 0x7F));
    if (number < 0x80) break;
  }
  return key + name;
}

IndexOverlay::Name& IndexOverlay::Entry(const std::string& path) {
  const std::string parent = ParentFolder(path), name = NameOf(path);
  std::vector<Name>& names = folders_[FolderKey(parent)].names[FoldedName(name)];
  for (Name& known : names) {
    if (known.name == name) return known;
  }
  return names.emplace_back(Name{name, 0, false});
}

void IndexOverlay::Added(const std::string& path, unsigned char type) {
  Name& entry = Entry(path);
  entry.type = type;
  entry.removed = false;
  if (type == DT_DIR) {
    folders_[AppendName(FolderKey(ParentFolder(path)), NameOf(path))].made = true;
  }
}

void IndexOverlay::Removed(const std::string& path) { Entry(path).removed = true; }

const IndexOverlay::Folder* IndexOverlay::Changes(const std::string& folder,
                                                  std::string* disk_folder) const {
  const std::string& key = FolderKey(folder);
  *disk_folder = key;
  auto it = folders_.find(key);
  return it == folders_.end() ? nullptr : &it->second;
}

}  // namespace setup::platform
