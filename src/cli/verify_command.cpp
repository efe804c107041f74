#include "cli/verify_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "cli/exit_status.h"
#include "cli/plan_report.h"
#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/input_limits.h"
#include "platform/run_state.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"

namespace setup::cli {
namespace {

using Action = copy::PlanItem::Action;

bool InstallsFile(Action action) { return action == Action::Create || action == Action::Replace; }

// Reads up to `size` bytes, fewer only at the end of the file; -1 on a failed read.
ssize_t ReadFull(platform::Env& env, int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = env.Read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// What `target` holds against the medium's file `source`. Files of different sizes differ
// without a read; otherwise both are read once, side by side, to the first difference.
TargetState CompareFile(platform::Env& env, const std::string& source, const std::string& target) {
  struct stat target_stat {};
  if (env.Stat(target.c_str(), &target_stat) != 0) return TargetState::Missing;
  if (!S_ISREG(target_stat.st_mode)) return TargetState::Different;
  struct stat source_stat {};
  if (env.Stat(source.c_str(), &source_stat) != 0 || target_stat.st_size != source_stat.st_size) {
    return TargetState::Different;
  }
  const platform::UniqueFd a(env, env.Open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const platform::UniqueFd b(env, env.Open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!a.valid() || !b.valid()) return TargetState::Different;
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<char> left(kBlock), right(kBlock);
  for (;;) {
    const ssize_t n = ReadFull(env, a.get(), left.data(), kBlock);
    const ssize_t m = ReadFull(env, b.get(), right.data(), kBlock);
    if (n < 0 || m < 0 || n != m ||
        std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0) {
      return TargetState::Different;
    }
    if (n == 0) return TargetState::Installed;
  }
}

// The history line of an update ends with the date of the run that wrote it: " am " and the
// short date. The release's line is what comes before the date, so that an update installed
// on another day is found too.
std::string WithoutDate(const std::string& line) {
  const std::size_t at = line.rfind(" am ");
  return at == std::string::npos ? line : line.substr(0, at + 4);
}

// Whether the text file `path` holds a line that begins as `line` does up to its date. The
// history is read a line at a time, however long it has grown; of a longer line than any
// history line the beginning is enough to compare.
TargetState HoldsLine(platform::RunState& run, const std::string& path, const std::string& line) {
  platform::TextFileReader reader(run,
                                  {.line_bytes = platform::kMaxLineBytes, .cut_long_lines = true});
  if (!reader.Open(path)) return TargetState::Missing;
  const std::string wanted = WithoutDate(line);
  try {
    std::string bytes;
    while (!reader.AtEnd()) {
      if (!reader.ReadLine(&bytes)) break;
      if (platform::Cp1252ToUtf8(bytes).rfind(wanted, 0) == 0) return TargetState::Installed;
    }
  } catch (const std::exception&) {
    // A history that cannot be read does not show the line.
  }
  return TargetState::Missing;
}

// The person's word for a state.
const char* StateText(TargetState state) {
  switch (state) {
    case TargetState::Installed:
      return "stimmt";
    case TargetState::Missing:
      return "fehlt";
    case TargetState::Different:
      return "anders";
    case TargetState::Present:
      return "noch da";
    case TargetState::NotReached:
      return "offen";
  }
  return "";
}

}  // namespace

std::vector<VerifiedTarget> VerifyTargets(platform::RunState& run,
                                          const std::vector<copy::PlanItem>& items) {
  // A target that several items name holds what the last of them leaves there.
  std::set<std::string> named_later;
  std::vector<bool> last(items.size(), false);
  for (std::size_t i = items.size(); i-- > 0;) {
    const copy::PlanItem& item = items[i];
    if (!InstallsFile(item.action) && item.action != Action::Delete) continue;
    last[i] = named_later.insert(item.target).second;
  }
  std::vector<VerifiedTarget> verified;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const copy::PlanItem& item = items[i];
    if (InstallsFile(item.action) && last[i]) {
      verified.push_back({&item, CompareFile(run.env, item.source, item.target)});
    } else if (item.action == Action::Delete && last[i]) {
      struct stat st {};
      verified.push_back({&item, run.env.LinkStat(item.target.c_str(), &st) == 0
                                     ? TargetState::Present
                                     : TargetState::Installed});
    } else if (item.action == Action::AppendLine) {
      verified.push_back({&item, HoldsLine(run, item.target, item.value)});
    } else if (item.action == Action::Stop) {
      verified.push_back({&item, TargetState::NotReached});
    }
  }
  return verified;
}

const char* TargetStateName(TargetState state) {
  switch (state) {
    case TargetState::Installed:
      return "installed";
    case TargetState::Missing:
      return "missing";
    case TargetState::Different:
      return "different";
    case TargetState::Present:
      return "present";
    case TargetState::NotReached:
      return "not-reached";
  }
  return "";
}

int ReportVerification(const std::vector<VerifiedTarget>& verified, const std::string& target_dir,
                       std::FILE* out, Transcript& transcript) {
  std::fprintf(out, "Prüfung der Installation %s gegen das Medium (nichts wurde geändert):\n",
               target_dir.c_str());
  std::size_t installed = 0;
  for (const VerifiedTarget& target : verified) {
    const copy::PlanItem& item = *target.item;
    // The plan's line of the item with the state in front of it.
    std::fprintf(out, "%-8s %s\n", StateText(target.state), PlanLine(item).c_str());
    JsonLine event("verify");
    event.Add("line", item.line)
        .Add("action", ActionName(item.action))
        .Add("source", item.source)
        .Add("target", item.target)
        .Add("state", TargetStateName(target.state));
    if (item.action == Action::AppendLine) event.Add("text", item.value);
    if (item.action == Action::Stop) event.Add("reason", item.reason);
    transcript.Write(event);
    if (target.state == TargetState::Installed) ++installed;
  }
  int status = kExitPartlyInstalled;
  if (installed == verified.size()) {
    status = kExitCompleted;
    std::fprintf(out, "Das Update ist installiert.\n");
  } else if (installed == 0) {
    status = kExitNotInstalled;
    std::fprintf(out, "Das Update ist nicht installiert.\n");
  } else {
    std::fprintf(out, "Das Update ist nur zum Teil installiert: %zu von %zu stimmen.\n", installed,
                 verified.size());
  }
  std::fflush(out);
  return status;
}

}  // namespace setup::cli
