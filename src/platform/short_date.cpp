#include "platform/short_date.h"

#include <locale.h>
#include <time.h>

#include "platform/env.h"

namespace setup::platform {

std::string ShortDate(std::time_t when) {
  // A locale object of its own, so the result does not depend on whether the front end has
  // called setlocale().
  locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) {
    locale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }
  struct tm local;
  ::localtime_r(&when, &local);
  char text[128];
  const std::size_t n = ::strftime_l(text, sizeof text, "%x", &local, locale);
  ::freelocale(locale);
  return std::string(text, n);
}

std::string ShortDateToday(Env& env) { return ShortDate(env.Now()); }

}  // namespace setup::platform
