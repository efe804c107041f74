#include "platform/installation_links.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/env.h"
#include "platform/paths.h"

namespace setup::platform {
namespace {

// The rule in force in `run`; none outside an InstallationLinks of the run.
const RunState::LinkRule* RuleInForce(const RunState& run) {
  return run.link_rule.active ? &run.link_rule : nullptr;
}

}  // namespace

InstallationLinks::InstallationLinks(RunState& run, std::string_view installation) : run_(run) {
  RunState::LinkRule& rule = run_.link_rule;
  had_previous_ = rule.active;
  previous_root_ = rule.root;
  previous_owner_ = rule.owner;
  previous_root_fd_ = rule.fd;
  std::string root = ResolvePath(run_, installation);
  root_fd_ = UniqueFd(run_.env, run_.env.Open(root.empty() ? "." : root.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  // A folder that cannot be looked at has no owner to trust; root still is.
  const int looked_at = root_fd_.valid() ? run_.env.FdStat(root_fd_.get(), &st)
                                         : run_.env.Stat(root.empty() ? "." : root.c_str(), &st);
  rule.owner = looked_at == 0 ? st.st_uid : 0;
  rule.fd = root_fd_.get();
  previous_scope_ = rule.scope;
  rule.scope = ++run_.link_scopes_made;
  if (!root.empty() && root.back() != '/') root += '/';
  rule.root = std::move(root);
  rule.active = true;
}

InstallationLinks::~InstallationLinks() {
  RunState::LinkRule& rule = run_.link_rule;
  rule.active = had_previous_;
  rule.root = previous_root_;
  rule.owner = previous_owner_;
  rule.fd = previous_root_fd_;
  rule.scope = previous_scope_;
  // The folder the walk keeps open belongs to this installation.
  run_.last_held = {};
}

namespace installation_links {

bool Applies(const RunState& run, const std::string& path) {
  const RunState::LinkRule* rule = RuleInForce(run);
  return rule != nullptr && path.size() > rule->root.size() &&
         path.compare(0, rule->root.size(), rule->root) == 0;
}

std::optional<Root> InForce(const RunState& run) {
  const RunState::LinkRule* rule = RuleInForce(run);
  if (rule == nullptr) return std::nullopt;
  return Root{rule->root, rule->fd, rule->scope};
}

bool Forbidden(RunState& run, const std::string& path, unsigned owner) {
  return Applies(run, path) && owner != 0 && owner != RuleInForce(run)->owner &&
         owner != run.env.EffectiveUser();
}

}  // namespace installation_links

}  // namespace setup::platform
