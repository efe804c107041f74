// How fast MemoryEnv is: small whole operations (create a temporary file, write it, flush it,
// rename it over the target, read the target back) per millisecond, and single calls per
// millisecond. Not a test; run it by hand on a Release build.
#include <chrono>
#include <cstdio>
#include <string>

#include "testing/memory_env.h"

int main() {
  using Clock = std::chrono::steady_clock;
  setup::testing::MemoryEnv env;
  env.MakeFolder("/installation/folder");
  constexpr int kOperations = 200000;
  constexpr int kCallsPerOperation = 9;
  const std::string data(100, 'x');
  char buffer[128];
  const auto start = Clock::now();
  for (int i = 0; i < kOperations; ++i) {
    const std::string target = "/installation/folder/file" + std::to_string(i % 100);
    const std::string temporary = target + ".tmp";
    const int fd = env.Open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    env.Write(fd, data.data(), data.size());
    env.DataSync(fd);
    env.Close(fd);
    env.RenameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), 0);
    const int in = env.Open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (env.Read(in, buffer, sizeof buffer) != static_cast<ssize_t>(data.size())) {
      std::fprintf(stderr, "read back failed at %d\n", i);
      return 1;
    }
    env.Read(in, buffer, sizeof buffer);
    env.Close(in);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%d operations (%d calls each) in %.1f ms: %.0f operations/ms, %.0f calls/ms\n",
              kOperations, kCallsPerOperation, ms, kOperations / ms,
              kOperations * kCallsPerOperation / ms);
  return 0;
}
