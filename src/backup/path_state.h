// What one path of an installation held at a moment a backup cares about, and how a backup
// writes that down (one JSON object; the journal and the manifest share the form).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/env.h"

namespace setup::backup {

// Files up to this size get a digest of their content wherever the backup looks at them; a
// larger file is told by its fingerprint alone, so that no byte of it is read twice.
inline constexpr std::int64_t kDigestLimit = 64 * 1024;

struct PathState {
  enum class Kind {
    Absent,  // nothing there
    File,    // a regular file
    Folder,  // a directory (or a symbolic link to one)
    Link,    // a symbolic link to anything but a folder, kept as the link it is
    Other,   // anything else (a FIFO, a device, ...); a restore never touches it
  };
  Kind kind = Kind::Absent;
  // Kind::File only.
  // The content's SHA-256: of every kept copy (hashed while it is copied) and of every file
  // of at most kDigestLimit bytes; empty otherwise.
  std::string sha256;
  mode_t mode = 0;  // permission bits (07777), whatever the backup folder can hold
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t size = 0;
  // The fingerprint: the file's inode and the time its content last changed (nanoseconds
  // since 1970). A file whose inode, size and time are what was seen holds what was seen: a
  // write changes the time, and a replacement is another inode. 0: not known.
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  // A file's version kept in the backup, relative to the backup folder; empty for what the
  // update wrote, which the backup does not keep.
  std::string stored;
  bool stored_by_link = false;  // the kept version is a hard link, not a copy
  // Kind::Link only: what the link points to, as written in it.
  std::string link_target;

  bool operator==(const PathState&) const = default;
};

// What `path` holds now; a symbolic link is looked at itself unless it leads to a folder.
// `with_digest`: a file of at most kDigestLimit bytes gets its digest. Returns nothing when the
// path cannot be examined (errno tells why). A name too long to exist (ENAMETOOLONG) is absent.
std::optional<PathState> Observe(platform::Env& env, const std::string& path, bool with_digest);

// What the symbolic link `path` points to, as written in it; `size` is its size as lstat gave
// it (0 when not known). Nothing when it cannot be read (errno tells why).
std::optional<std::string> LinkTarget(platform::Env& env, const std::string& path,
                                      std::int64_t size = 0);

// True iff `current`, what Observe saw at `path`, holds what `recorded` describes: the same
// kind, for a link the same target, for a file the same size and the same digest where
// `recorded` has one (`path` is then read once, unless `current` has its digest already), else
// the same fingerprint. Permission bits are not compared.
bool Holds(platform::Env& env, const std::string& path, PathState& current,
           const PathState& recorded);

}  // namespace setup::backup
