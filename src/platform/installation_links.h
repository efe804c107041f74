// Links inside the installation.
//
// The installer runs as root, and whoever may write into an installation may plant a symbolic
// link there that leads a change elsewhere: a file replaced, a line appended, a file deleted or
// renamed outside the installation. Administrators link folders on purpose (a LOG on another
// disk), so links are not forbidden. Instead the rule that the kernel applies to links in
// shared folders (protected_symlinks) holds for the whole installation: a link is followed only
// if it belongs to root, to the owner of the installation folder, or to the user the process
// runs as. A change whose path passes through, or ends at, any other link is not made: it fails
// as for a file that cannot be written (EACCES). A program started as root is a change too:
// neither it nor the folder it starts in may lie behind such a link. Reading still goes
// through such a link, so a Server.ini or history behind one reads as a read-only file would;
// but nothing read through one is copied into the installation.
//
// The scope holds the installation folder open: a change below it walks from that descriptor
// (held_folder.h), so the rule is applied to every link as the change meets it, not only when
// the path was looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::platform {

// Applies the rule below the folder `installation` to the changes of `run` for as long as it
// lives. Without a scope, or for paths outside the installation, every link is followed, as
// before. Scopes nest: an inner scope for the same or another installation holds until it ends.
class InstallationLinks {
 public:
  InstallationLinks(RunState& run, std::string_view installation);
  ~InstallationLinks();
  InstallationLinks(const InstallationLinks&) = delete;
  InstallationLinks& operator=(const InstallationLinks&) = delete;

 private:
  RunState& run_;
  std::string previous_root_;
  unsigned previous_owner_ = 0;
  int previous_root_fd_ = -1;
  std::uint64_t previous_scope_ = 0;
  bool had_previous_ = false;
  UniqueFd root_fd_;
};

// For the path lookup (paths.h): whether the entry `path` (already resolved), whose owner is
// `owner`, is a link the rule of `run` does not let us follow. `path` must be a link.
namespace installation_links {
bool Forbidden(RunState& run, const std::string& path, unsigned owner);
// True iff the rule of `run` is in force and `path` (already resolved) lies below the
// installation.
bool Applies(const RunState& run, const std::string& path);

// The installation of the rule in force, for the walk of held_folder.h: its path as resolved
// (ending with "/", or "" for the current directory) and its folder, open (-1 when it could not
// be opened).
struct Root {
  const std::string& path;
  int fd;
  std::uint64_t scope;  // a number of its own for each scope, never reused
};
// The root of the rule in force in `run`; nothing without a rule.
std::optional<Root> InForce(const RunState& run);
}  // namespace installation_links

}  // namespace setup::platform
