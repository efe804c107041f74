// setup-cli: the update installer in a terminal.
#include <clocale>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/form1.h"
#include "cli/options.h"
#include "cli/terminal_screen.h"
#include "cli/transcript.h"
#include "platform/paths.h"

namespace {

using setup::modes::InstallOutcome;

// Exit statuses, as scripts and tests rely on them.
constexpr int kExitCompleted = 0;
constexpr int kExitRefused = 1;
constexpr int kExitCancelled = 2;
constexpr int kExitFailed = 3;
constexpr int kExitUsage = 64;

int ExitStatus(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::Completed:
      return kExitCompleted;
    case InstallOutcome::Refused:
      return kExitRefused;
    case InstallOutcome::Cancelled:
      return kExitCancelled;
    case InstallOutcome::Failed:
      return kExitFailed;
  }
  return kExitFailed;
}

// TARGETDIR as the directory list would show it: a whole path.
std::string AbsoluteDirectory(const std::string& dir) {
  if (dir.empty() || dir.front() == '/') return dir;
  return setup::platform::JoinPath(setup::platform::CurrentDirectory(), dir);
}

std::string WithoutTrailingDelimiter(std::string dir) {
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const auto parsed = setup::cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "setup-cli: %s\n%s", error->c_str(), setup::cli::kUsage);
    return kExitUsage;
  }
  setup::cli::Options options = std::get<setup::cli::Options>(parsed);
  options.target_dir = AbsoluteDirectory(options.target_dir);

  setup::cli::Transcript transcript;
  if (options.transcript && !transcript.Open(*options.transcript)) {
    std::fprintf(stderr, "setup-cli: %s kann nicht geschrieben werden\n",
                 options.transcript->c_str());
    return kExitUsage;
  }

  setup::cli::TerminalScreen screen(options, transcript, stdin, stderr);
  setup::app::TForm1 form(screen);
  screen.Attach(&form.ProgressForm());

  const std::string source_dir = options.medium
                                     ? WithoutTrailingDelimiter(AbsoluteDirectory(*options.medium))
                                     : setup::app::SourceDirOf(setup::platform::ExecutablePath());
  form.FormCreate(source_dir);
  if (options.info) {
    form.HilfeButtonClick();
    return kExitCompleted;
  }
  screen.ShowStatusTexts();
  return ExitStatus(*form.Button1Click());
}
