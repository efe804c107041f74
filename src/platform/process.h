// Starting the product's follow-up programs.
#pragma once

#include <string>
#include <vector>

namespace setup::platform {

class Env;
struct RunState;

struct StartResult {
  bool started = false;
  int error = 0;             // errno of the failed start; 0 when started
  std::string program_path;  // the file that was (or would have been) run
};

// Starts `program` with `args`, each passed on as one argument: no shell, no quoting, no limit
// on the length. A program path whose last component has no extension and that is no file is
// tried with ".exe" appended, as Windows does. A program whose path passes through, or ends
// at, a link that may not be followed (installation_links.h) is not started (EACCES). The
// program inherits the current directory,
// and of our descriptors only standard input, output and error.
// Returns once the program has been started or has failed to start; nothing waits for it to
// end, and it is never left behind as a zombie.
StartResult StartProgram(RunState& run, const std::string& program,
                         const std::vector<std::string>& args);

}  // namespace setup::platform
