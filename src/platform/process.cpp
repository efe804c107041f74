#include "platform/process.h"

#include <cerrno>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::platform {
namespace {

bool HasExtension(const std::string& path) {
  // Only a dot after the last slash counts: "/a.b/run" has no extension.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string ProgramFile(RunState& run, const std::string& program) {
  const std::string resolved = ResolvePath(run, program);
  if (FileExists(run, resolved) || HasExtension(resolved)) return resolved;
  const std::string with_exe = ResolvePath(run, program + ".exe");
  return FileExists(run, with_exe) ? with_exe : resolved;
}

}  // namespace

StartResult StartProgram(RunState& run, const std::string& program,
                         const std::vector<std::string>& args) {
  StartResult result;
  result.program_path = ProgramFile(run, program);
  // Run as root, a program behind a link that may not be followed would be anyone's.
  if (LookUpPath(run, result.program_path).forbidden_link) {
    result.error = EACCES;
    return result;
  }

  std::vector<std::string> words{result.program_path};
  words.insert(words.end(), args.begin(), args.end());
  result.error = run.env.Execute(result.program_path, words);
  result.started = result.error == 0;
  return result;
}

}  // namespace setup::platform
