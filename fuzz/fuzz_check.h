// Helpers shared by the fuzz targets: a check that stops the run with a message.
#pragma once

#include <string>
#include <string_view>

namespace setup::fuzz {

// Reports a broken property and aborts, which libFuzzer (and the seed replay) counts as a
// finding. Printable bytes are shown as they are, others as \xNN.
[[noreturn]] void Fail(const char* what, std::string_view expected, std::string_view actual);

// Marks a target's own model of the expected result (an oracle): it is left out of the coverage
// the fuzzer steers by, since its branches are not what is to be explored, and its byte loops
// would otherwise cost more than the product code they check. AddressSanitizer still checks it.
#if defined(__clang__)
#define FUZZ_ORACLE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_ORACLE
#endif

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
