#include "platform/run_state.h"

namespace setup::platform {

RunState::RunState(Env& env) : env(env) {}

RunState::~RunState() = default;

}  // namespace setup::platform
