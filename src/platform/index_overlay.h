// Changes to folders laid over the folder index without being made on disk.
//
// A plan of an update must find every path as the run will, after the changes planned so far:
// a file installed by an earlier line, a twin deleted, a history renamed, a folder made. Rather
// than resolve paths its own way, the plan records the names its changes add, replace and
// remove in an IndexOverlay and resolves every path with the platform's own lookup through it
// (LookUpPath in paths.h), so that a symbolic link, a "..", a name that differs from the disk in
// case and a name made earlier are found the same way by the plan and by the run.
//
// Folders are told apart as the kernel does: the same folder reached through a symbolic link
// or a ".." is one folder. A folder that exists only in the overlay is named by its parent and
// its name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace setup::platform {

class Env;

class IndexOverlay {
 public:
  // An overlay over the disk of `env`, whose folders it tells apart.
  explicit IndexOverlay(Env& env) : env_(&env) {}

  // One name of a folder that the overlay changed.
  struct Name {
    std::string name;        // as the change spelled it
    unsigned char type = 0;  // DT_REG, DT_DIR or DT_UNKNOWN (a kind of <dirent.h>) while present
    bool removed = false;
  };

  // The names of one folder that the overlay changed, by their case-folded form (FoldedName).
  struct Folder {
    bool made = false;  // the folder itself exists only in the overlay: it has no names on disk
    std::unordered_map<std::string, std::vector<Name>> names;
  };

  // The entry `path` (as LookUpPath returned it) now is of kind `type`, whether it was there
  // before or not. A folder added here has no names but those added to it later.
  void Added(const std::string& path, unsigned char type);
  // The entry `path` (as LookUpPath returned it) is gone.
  void Removed(const std::string& path);

  // The same short text for every spelling of the entry `path` (as LookUpPath returned it), and
  // another for every other entry: its folder as the kernel finds it (by a number of the
  // overlay's), then its name. Lets the owner of the overlay keep what it knows of an entry
  // under one key.
  std::string Key(const std::string& path) const;

  // For LookUpPath: what the overlay changed in the folder `folder`, as LookUpPath spells it;
  // nullptr when nothing. `*disk_folder` is set to the folder's physical path, under which the
  // names on disk are looked up (a ".." after a folder that exists only in the overlay cannot
  // be given to the kernel).
  const Folder* Changes(const std::string& folder, std::string* disk_folder) const;

 private:
  // The folder `folder` as the kernel finds it: its real path where it exists on disk, else
  // its parent's key and its name. Kept for each spelling, since the disk does not change
  // under a plan.
  const std::string& FolderKey(const std::string& folder) const;
  Name& Entry(const std::string& path);

  Env* env_ = nullptr;
  mutable std::unordered_map<std::string, std::string> folder_keys_;     // spelling -> key
  std::unordered_map<std::string, Folder> folders_;                      // by FolderKey
  mutable std::unordered_map<std::string, std::size_t> folder_numbers_;  // FolderKey -> number
};

}  // namespace setup::platform
