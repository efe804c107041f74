#include "cli/plan_report.h"

#include <cstdio>

namespace setup::cli {

using Action = copy::PlanItem::Action;

std::string PlanLine(const copy::PlanItem& item) {
  char head[32];
  std::snprintf(head, sizeof head, "%6s  %-8s ",
                item.line == 0 ? "-" : std::to_string(item.line).c_str(), ActionName(item.action));
  std::string text = head;
  switch (item.action) {
    case Action::WriteKey:
      text += item.target + " [" + item.section + "] " + item.key + ": " +
              (item.old_value ? "\"" + *item.old_value + "\"" : std::string("(fehlt)")) + " -> \"" +
              item.value + "\"";
      break;
    case Action::AppendLine:
      text += item.target + ": \"" + item.value + "\"";
      break;
    case Action::StartProgram:
      text += item.target;
      for (const std::string& arg : item.args) text += " " + arg;
      text += "  (in " + item.cwd + ")";
      break;
    case Action::Medium:
      text += "nächste Diskette " + item.source;
      break;
    case Action::Stop:
      text += "hier endet der Lauf";
      break;
    default:
      text += item.source;
      if (!item.source.empty() && !item.target.empty()) text += " -> ";
      text += item.target;
  }
  if (!item.reason.empty()) text += "  (" + item.reason + ")";
  return text;
}

JsonLine PlanEvent(const copy::PlanItem& item) {
  JsonLine event("plan");
  event.Add("line", item.line)
      .Add("action", ActionName(item.action))
      .Add("source", item.source)
      .Add("target", item.target)
      .Add("reason", item.reason);
  switch (item.action) {
    case Action::WriteKey:
      event.Add("section", item.section)
          .Add("key", item.key)
          .AddOptional("old", item.old_value)
          .Add("new", item.value);
      break;
    case Action::AppendLine:
      event.Add("text", item.value);
      break;
    case Action::StartProgram:
      event.Add("args", item.args).Add("cwd", item.cwd);
      break;
    default:
      break;
  }
  return event;
}

void ReportPlan(const copy::PlannedInstallation& plan, const std::string& target_dir,
                std::FILE* out, Transcript& transcript) {
  std::fprintf(out, "Plan des Updates für %s (nichts wurde geändert):\n", target_dir.c_str());
  for (const copy::PlanItem& item : plan.items()) {
    std::fprintf(out, "%s\n", PlanLine(item).c_str());
    transcript.Write(PlanEvent(item));
  }
  if (plan.items().empty()) std::fprintf(out, "       (nichts zu tun)\n");
  std::fflush(out);
}

}  // namespace setup::cli
