// The state of one run: of a run or a plan of an update, a check of a medium, or a restore.
//
// What the platform layer keeps between the calls of a run lives here, in one object that the
// run's starter makes and hands on: the locks the run holds, the folders whose stale temporary
// files it removed, the link rule and the folder walked last, the folder index, and the running
// replacement batch with whoever watches it. Nothing of it is kept process-wide, so what a call
// does depends on the run it belongs to, not on whatever else the process did before.
//
// Every function of this layer that looks up or changes paths is handed the run, and one that
// only calls the environment is handed that (`run.env`); whoever holds a piece of the run keeps
// it (FolderLock, InstallationLinks, FolderIndexScope, ReplacementBatch, ReplacementWatcher).
// Two runs of one process share nothing: a lookup in one never sees the other's index, link rule
// or batch.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/unique_fd.h"

namespace setup::platform {

class ReplacementWatcher;
namespace folder_index {
class Index;
}
namespace replacement_batch {
struct Batch;
}

struct RunState {
  // A run on the environment `env`, which every call of the run goes through.
  explicit RunState(Env& env);
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // The environment of the run.
  Env& env;

  // The folders the run holds locked (folder_lock.h), each with its descriptor and the number
  // of holds, so that a part of the run that locks its installation again does not wait for
  // the run itself.
  struct HeldLock {
    UniqueFd fd;
    int count = 0;
  };
  std::map<std::pair<dev_t, ino_t>, HeldLock> held_locks;

  // The folders whose stale temporary files the run has removed (replacement_file.h): once per
  // folder, since what runs before this one left is all there when it starts.
  std::set<std::string> cleaned_folders;

  // The link rule in force (installation_links.h): the installation as a resolved path, with its
  // owner, while an InstallationLinks of the run lives.
  struct LinkRule {
    bool active = false;
    std::string root;  // ends with "/" unless it is "" (the current directory)
    unsigned owner = 0;
    int fd = -1;  // the installation folder, held open by the innermost InstallationLinks
    std::uint64_t scope = 0;
  };
  LinkRule link_rule;
  std::uint64_t link_scopes_made = 0;  // each InstallationLinks has a number, never reused

  // The folder walked last (held_folder.h), kept open for the next change there.
  struct LastHeld {
    std::uint64_t scope = 0;  // of the link rule it was walked under
    std::string folder;
    UniqueFd fd;
  };
  LastHeld last_held;

  // The folder index (folder_index.h) while a FolderIndexScope of the run lives; the outermost
  // scope owns it.
  folder_index::Index* folder_index = nullptr;
  // The folder listings the run has read for path lookups, with the index or without.
  std::uint64_t listings_read = 0;

  // The running replacement batch (replacement_batch.h) while a ReplacementBatch of the run
  // lives; the outermost one owns it. And whoever watches the replacements put in place.
  replacement_batch::Batch* batch = nullptr;
  ReplacementWatcher* watcher = nullptr;
};

}  // namespace setup::platform
