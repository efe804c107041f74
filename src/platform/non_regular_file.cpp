#include "platform/non_regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/run_state.h"

namespace setup::platform {

bool IsNonRegularFile(mode_t mode) {
  return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

UniqueFd OpenUnlessNonRegular(RunState& run, const std::string& path, int flags) {
  struct stat st;
  if (run.env.Stat(path.c_str(), &st) == 0 && IsNonRegularFile(st.st_mode)) {
    errno = ENOENT;
    return UniqueFd();
  }
  // O_NONBLOCK keeps a FIFO put here since the test from waiting for a writer; O_NOCTTY keeps
  // a terminal from becoming ours. Files and folders ignore O_NONBLOCK; it is cleared again.
  UniqueFd fd(run.env, run.env.Open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return fd;
  if (run.env.FdStat(fd.get(), &st) != 0) return UniqueFd();
  if (IsNonRegularFile(st.st_mode)) {
    fd.Close();
    errno = ENOENT;
    return UniqueFd();
  }
  const int status = run.env.GetStatusFlags(fd.get());
  if (status < 0 || run.env.SetStatusFlags(fd.get(), status & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

}  // namespace setup::platform
