#include "platform/short_date.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace setup::platform {
namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
    ::tzset();
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  const char* name_;
  std::string old_;
};

TEST(ShortDate, UsesTheUsersLocaleAndLocalTime) {
  ScopedEnv locale("LC_ALL", "C");
  ScopedEnv zone("TZ", "UTC-10");  // ten hours ahead of UTC
  // 2026-12-15 20:00 UTC is already the 16th in that zone.
  const std::time_t when = 1797364800;
  EXPECT_EQ(ShortDate(when), "12/16/26");

  ScopedEnv unknown("LC_ALL", "xx_XX.UTF-8");  // not installed: the C form
  EXPECT_EQ(ShortDate(when), "12/16/26");
}

}  // namespace
}  // namespace setup::platform
