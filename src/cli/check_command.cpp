#include "cli/check_command.h"

#include "cli/exit_status.h"
#include "platform/run_state.h"

namespace setup::cli {

int RunCheck(platform::Env& env, const std::vector<app::MediumDisk>& disks, Transcript& transcript,
             std::FILE* out) {
  // The check is a run of its own.
  platform::RunState run(env);
  const std::vector<table::Finding> findings = app::CheckMedium(run, disks);
  // The findings are all known before the first is printed: one flush for all of them, not a
  // write to the terminal per line (a medium made on Windows may have a warning per file).
  for (const table::Finding& finding : findings) {
    std::fprintf(out, "%s\n", table::FindingLine(finding).c_str());
    if (!transcript.writing()) continue;
    transcript.Write(JsonLine("finding")
                         .Add("file", finding.file)
                         .Add("line", finding.line)
                         .Add("severity", table::SeverityName(finding.severity))
                         .Add("text", finding.text));
  }
  std::fflush(out);
  return table::HasErrors(findings) ? kExitRefused : kExitCompleted;
}

}  // namespace setup::cli
