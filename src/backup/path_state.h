// What one path of an installation held at a moment a backup cares about, and how a backup
// writes that down (one JSON object; the journal and the manifest share the form).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace setup::backup {

struct PathState {
  enum class Kind {
    Absent,  // nothing there
    File,    // a regular file (or a symbolic link to one)
    Folder,  // a directory
    Other,   // anything else (a FIFO, a device, ...); a restore never touches it
  };
  Kind kind = Kind::Absent;
  // Kind::File only.
  std::string sha256;  // the content's digest; empty while not yet computed
  mode_t mode = 0;     // permission bits (07777)
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t size = 0;
  // A file's version kept in the backup, relative to the backup folder; empty for what the
  // update wrote, which the backup does not keep.
  std::string stored;
  bool stored_by_link = false;  // the kept version is a hard link, not a copy

  // True iff both are absent, both folders, or both files with the same content.
  bool SameContent(const PathState& other) const;
};

// What `path` holds now, followed through symbolic links. `with_digest`: a file's SHA-256 is
// computed. Returns nothing when the path cannot be examined (errno tells why).
std::optional<PathState> Observe(const std::string& path, bool with_digest);

}  // namespace setup::backup
