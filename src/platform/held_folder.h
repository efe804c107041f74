// Folders of the installation opened so that no name swapped meanwhile can lead a change astray.
//
// A name that was checked and is then used again can be swapped in between by anyone who may
// write its folder: a folder of the installation that the run has looked at, replaced by a link
// to /etc, would take the next file copied into it. So a folder that a change is made in is
// opened one name at a time, from the descriptor of the installation folder that the link rule
// holds (installation_links.h), each name without following a link; a link met on the way is
// followed only where the rule lets it, and then as the very link that was judged. The change is
// then made relative to that descriptor (openat, mkdirat, renameat, unlinkat, linkat), so a name
// swapped after the walk is never followed: at worst the change lands in the folder that was
// checked, wherever that has been moved to since. The folder walked last is kept open for the
// changes that follow in it.
//
// Outside the installation, and without a rule in force, a folder is opened as named.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace setup::platform {

class Env;
struct RunState;

// Opens the folder `folder` (a path as the lookup resolves it; "" for the current directory) for
// changes relative to it. Returns an invalid descriptor with errno set when it cannot: EACCES
// when a link on the way is one the rule does not follow, or when the path climbs out of the
// installation by "..", ENOTDIR when a name on the way is no folder.
UniqueFd OpenHeldFolder(RunState& run, const std::string& folder);

// The folder that holds `path`, held (OpenHeldFolder), and the last name of `path`: where a
// change of the entry `path` is made.
struct HeldEntry {
  UniqueFd folder;
  std::string name;
};
HeldEntry HoldFolderOf(RunState& run, const std::string& path);

// The walk keeps the folder it walked last open in the run for the next change there; this
// closes it, so that the next change walks afresh: when the user may have mended the installation
// (before a retry), and when the link rule's scope ends.
void ForgetHeldFolders(RunState& run);

}  // namespace setup::platform
