// Whether the person who started the installer may change the installation at all.
//
// Installations belong to root or to the product's service account. An update or a restore
// started by another user would fail at its first file, after the checks; it is better told at
// once that the installation needs the administrator. The rule: the installation folder must
// be writable and searchable for the effective user, since every file of an update, Server.ini
// and the history included, is replaced through a temporary file in a folder of the
// installation. Root may always.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setup::platform {
class Env;
}

namespace setup::app {

// The installation folder `target_dir` when the effective user may not change it (and is not
// root); nothing when it may, or when the folder cannot be judged here (missing, not a
// folder, a read-only file system): the run says why itself. Asked of `env`.
std::optional<std::string> FolderNeedingAdministrator(platform::Env& env,
                                                      const std::string& target_dir);

// The German lines that tell the user of a terminal that `folder` needs the administrator and
// how to start `program` with `args` as the administrator.
std::string NeedsAdministratorMessage(const std::string& folder, const std::string& program,
                                      const std::vector<std::string>& args);

}  // namespace setup::app
