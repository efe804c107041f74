#include "platform/installation_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace setup::platform {
namespace {

// The installation as a resolved path, with its owner; `active` while a scope lives.
struct Rule {
  bool active = false;
  std::string root;  // ends with "/" unless it is "" (the current directory)
  unsigned owner = 0;
};
Rule rule;

}  // namespace

InstallationLinks::InstallationLinks(std::string_view installation) {
  had_previous_ = rule.active;
  previous_root_ = rule.root;
  previous_owner_ = rule.owner;
  std::string root = ResolvePath(installation);
  struct stat st;
  // A folder that cannot be looked at has no owner to trust; root still is.
  rule.owner = ::stat(root.empty() ? "." : root.c_str(), &st) == 0 ? st.st_uid : 0;
  if (!root.empty() && root.back() != '/') root += '/';
  rule.root = std::move(root);
  rule.active = true;
}

InstallationLinks::~InstallationLinks() {
  rule.active = had_previous_;
  rule.root = previous_root_;
  rule.owner = previous_owner_;
}

namespace installation_links {

bool Applies(const std::string& path) {
  return rule.active && path.size() > rule.root.size() &&
         path.compare(0, rule.root.size(), rule.root) == 0;
}

bool Forbidden(const std::string& path, unsigned owner) {
  return Applies(path) && owner != 0 && owner != rule.owner && owner != ::geteuid();
}

}  // namespace installation_links

}  // namespace setup::platform
