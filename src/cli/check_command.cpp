#include "cli/check_command.h"

#include "cli/exit_status.h"

namespace setup::cli {

int RunCheck(const std::vector<app::MediumDisk>& disks, Transcript& transcript, std::FILE* out) {
  const std::vector<table::Finding> findings = app::CheckMedium(disks);
  for (const table::Finding& finding : findings) {
    std::fprintf(out, "%s\n", table::FindingLine(finding).c_str());
    std::fflush(out);
    transcript.Write(JsonLine("finding")
                         .Add("file", finding.file)
                         .Add("line", finding.line)
                         .Add("severity", table::SeverityName(finding.severity))
                         .Add("text", finding.text));
  }
  return table::HasErrors(findings) ? kExitRefused : kExitCompleted;
}

}  // namespace setup::cli
