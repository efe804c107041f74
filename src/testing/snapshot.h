// What a folder holds, as one text to compare before and after something ran.
#pragma once

#include <string>

namespace setup::testing {

// Every entry below `root`, sorted by path, each with its kind, permission bits and
// modification time, and for a file a hash of its bytes. Equal snapshots mean that nothing
// below `root` was created, removed, written or renamed in between (a folder's time changes
// when an entry in it comes or goes, even a temporary one).
std::string Snapshot(const std::string& root);

}  // namespace setup::testing
