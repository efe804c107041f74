// Today's date as the installer records it in Server.ini and the history file.
#pragma once

#include <ctime>
#include <string>

namespace setup::platform {

class Env;
struct RunState;

// `when` in the short date form of the user's locale (LC_ALL, LC_TIME or LANG; the "%x" form),
// in local time. Falls back to the C locale when the user's locale is not installed.
std::string ShortDate(std::time_t when);

// Today's date in that form.
std::string ShortDateToday(Env& env);

}  // namespace setup::platform
