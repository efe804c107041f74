#include "platform/run_state.h"

#include <algorithm>
#include <vector>

namespace setup::platform {
namespace {

// The runs that have not ended, in the order they were made: the last is in place. A run that
// ends out of that order only leaves the list.
std::vector<RunState*>& Runs() {
  static std::vector<RunState*> runs;
  return runs;
}

}  // namespace

RunState::RunState(Env& env) : env(env) { Runs().push_back(this); }

RunState::RunState() : RunState(CurrentEnv()) {}

RunState::~RunState() { std::erase(Runs(), this); }

RunState* RunState::InPlace() { return Runs().empty() ? nullptr : Runs().back(); }

RunInPlace::RunInPlace(RunState* run) : run_(run) {
  if (run_ == nullptr) return;
  env_.emplace(run_->env);
  Runs().push_back(run_);
}

RunInPlace::~RunInPlace() {
  if (run_ == nullptr) return;
  auto& runs = Runs();
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (*it == run_) {
      runs.erase(std::next(it).base());
      break;
    }
  }
}

JoinedRun::JoinedRun() : run_(RunState::InPlace()) {
  if (run_ == nullptr) run_ = &own_.emplace();
}

}  // namespace setup::platform
