// setup-cli --desktop-helper --medium MEDIUM TARGETDIR: the update run of the desktop program
// when the installation needs the administrator. The desktop program starts it through pkexec;
// it runs the whole update as `setup-cli` would (the checks, the copy, Server.ini, the history,
// the follow-up programs, the whole update or none, the lock), with the user's windows as its
// screen: frames on standard output, the user's answers on standard input (cli/relay_screen.h),
// and its transcript on standard error, which only the user's process reads. It opens no
// window and reads no display.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace setup::cli {

// The first argument that selects the helper; the polkit action names it.
inline constexpr char kDesktopHelperOption[] = "--desktop-helper";

// Runs the helper with the arguments after kDesktopHelperOption: exactly "--medium",
// MEDIUM and TARGETDIR, nothing else; the run goes through `env`. Returns the exit status, as
// setup-cli's for a run (64 for any other arguments).
int RunDesktopHelper(platform::Env& env, const std::vector<std::string>& args);

}  // namespace setup::cli
