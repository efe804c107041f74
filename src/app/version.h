// The program's version: the main window shows it beside its buttons ("V. " + it), and
// setup-cli --version prints it.
#pragma once

namespace setup::app {

inline constexpr char kVersion[] = "2.9";

}  // namespace setup::app
