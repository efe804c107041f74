// Helpers shared by the fuzz targets: a check that stops the run with a message.
#pragma once

#include <string>
#include <string_view>

namespace setup::fuzz {

// Reports a broken property and aborts, which libFuzzer (and the seed replay) counts as a
// finding. Printable bytes are shown as they are, others as \xNN.
[[noreturn]] void Fail(const char* what, std::string_view expected, std::string_view actual);

#define FUZZ_CHECK_EQ(what, expected, actual)                  \
  do {                                                         \
    const auto& fuzz_expected_ = (expected);                   \
    const auto& fuzz_actual_ = (actual);                       \
    if (!(fuzz_expected_ == fuzz_actual_)) {                   \
      ::setup::fuzz::Fail(what, fuzz_expected_, fuzz_actual_); \
    }                                                          \
  } while (false)

#define FUZZ_CHECK(what, condition)                               \
  do {                                                            \
    if (!(condition)) ::setup::fuzz::Fail(what, "true", "false"); \
  } while (false)

}  // namespace setup::fuzz
