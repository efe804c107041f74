// setup-cli: the update installer in a terminal.
#include <signal.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/form1.h"
#include "backup/backup_installation.h"
#include "backup/backup_recorder.h"
#include "cli/check_command.h"
#include "cli/options.h"
#include "cli/plan_report.h"
#include "cli/plan_screen.h"
#include "cli/restore_command.h"
#include "cli/terminal_screen.h"
#include "cli/transcript.h"
#include "platform/interruption.h"
#include "platform/paths.h"

namespace {

using setup::modes::InstallOutcome;

// Exit statuses, as scripts and tests rely on them.
constexpr int kExitCompleted = 0;
constexpr int kExitRefused = 1;
constexpr int kExitCancelled = 2;
constexpr int kExitFailed = 3;
constexpr int kExitUsage = 64;

// The program's version, as the main window of the desktop program shows it.
constexpr char kVersion[] = "2.9";

constexpr char kOptionsHelp[] =
    "\n"
    "Bringt das Update vom Medium in die Installation ZIELVERZEICHNIS.\n"
    "\n"
    "  --medium VERZEICHNIS  eine Diskette des Mediums (sonst das Verzeichnis von setup-cli);\n"
    "                        mehrmals angegeben: die Disketten eines Satzes in ihrer Folge\n"
    "  --transcript DATEI    jedes Ereignis als JSON-Zeile in DATEI (- für die Standardausgabe)\n"
    "  --cancel-at N         beim N-ten Zustellen der Meldungen Abbrechen drücken\n"
    "  --close-at N          beim N-ten Zustellen der Meldungen das Fortschrittsfenster "
    "schließen\n"
    "  --backup VERZEICHNIS  vor jeder Änderung festhalten, was sie rückgängig macht\n"
    "  --plan                zeigen, was das Update täte; nichts wird geändert\n"
    "  --check               das Medium prüfen; nichts wird geändert\n"
    "  --info                die Informationen der Hilfe zeigen\n"
    "  --restore SICHERUNG   die Installation auf den Stand vor dem Update zurücksetzen;\n"
    "                        was die gestarteten Folgeprogramme selbst geändert haben, gehört\n"
    "                        nicht zur Sicherung\n"
    "  --help                diese Hilfe\n"
    "  --version             die Version\n"
    "\n"
    "Fragen werden mit einer Zeile der Standardeingabe beantwortet (j, J, y, Y: Ja; sonst Nein;\n"
    "Ende der Eingabe: Ja, denn jede Frage fragt, ob abgebrochen werden soll).\n"
    "\n"
    "Rückgabewert: 0 installiert (oder --info, --plan, --check ohne Fehler, --restore),\n"
    "1 Ziel abgelehnt (oder --check fand Fehler), 2 abgebrochen, 3 ein Fehler beendete den Lauf\n"
    "(oder --restore fand einen Konflikt), 64 falscher Aufruf, 128+N nach Signal N.\n";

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

// The disks of the medium as whole paths, each with the name the user gave it; without
// --medium the directory of setup-cli.
std::vector<setup::app::MediumDisk> MediumDisks(const setup::cli::Options& options) {
  if (options.media.empty()) {
    return {{setup::app::SourceDirOf(setup::platform::ExecutablePath()), "."}};
  }
  std::vector<setup::app::MediumDisk> disks;
  for (const std::string& medium : options.media) {
    disks.push_back({WithoutTrailingDelimiter(AbsoluteDirectory(medium)), medium});
  }
  return disks;
}

// The end of a plan: every item is listed for a person, on standard output (standard error
// when the transcript goes there), and written to the transcript. A refused target exits 1, as
// a run; it has no plan unless the run changes something before it refuses (the server update
// renames the history and copies Server.ini before its last check), and then the plan lists
// those steps and the refusal.
int ReportPlan(const setup::copy::PlannedInstallation& plan, InstallOutcome outcome,
               const setup::cli::Options& options, setup::cli::Transcript& transcript) {
  const bool refused = outcome == InstallOutcome::Refused;
  if (refused && std::all_of(plan.items().begin(), plan.items().end(), [](const auto& item) {
        return item.action == setup::copy::PlanItem::Action::Stop;
      })) {
    return kExitRefused;
  }
  std::FILE* out = options.transcript == "-" ? stderr : stdout;
  std::fprintf(out, "Plan des Updates für %s (nichts wurde geändert):\n",
               options.target_dir.c_str());
  for (const setup::copy::PlanItem& item : plan.items()) {
    std::fprintf(out, "%s\n", setup::cli::PlanLine(item).c_str());
    transcript.Write(setup::cli::PlanEvent(item));
  }
  if (plan.items().empty()) std::fprintf(out, "       (nichts zu tun)\n");
  std::fflush(out);
  return refused ? kExitRefused : kExitCompleted;
}

}  // namespace

int main(int argc, char** argv) {
  // An interrupted run (Ctrl-C, a hang-up, kill, or a reader of the transcript that went
  // away) leaves the file in hand as it was and ends with 128 + the signal's number.
  setup::platform::EndCleanlyOnSignals({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
  std::setlocale(LC_ALL, "");
  const auto parsed = setup::cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "setup-cli: %s\n%s", error->c_str(), setup::cli::kUsage);
    return kExitUsage;
  }
  setup::cli::Options options = std::get<setup::cli::Options>(parsed);
  using setup::cli::Command;
  switch (options.command) {
    case Command::Help:
      std::printf("%s%s", setup::cli::kUsage, kOptionsHelp);
      return kExitCompleted;
    case Command::Version:
      std::printf("setup-cli %s\n", kVersion);
      return kExitCompleted;
    case Command::Restore:
      return setup::cli::RunRestore(options.restore_dir, AbsoluteDirectory(options.target_dir),
                                    stdout, stderr);
    case Command::Run:
    case Command::Info:
    case Command::Check:
    case Command::Plan:
      break;
  }
  options.target_dir = AbsoluteDirectory(options.target_dir);

  setup::cli::Transcript transcript;
  if (options.transcript && !transcript.Open(*options.transcript)) {
    std::fprintf(stderr, "setup-cli: %s kann nicht geschrieben werden\n",
                 options.transcript->c_str());
    return kExitUsage;
  }

  if (options.command == Command::Check) {
    return setup::cli::RunCheck(MediumDisks(options), transcript, stdout);
  }

  std::unique_ptr<setup::backup::BackupRecorder> recorder;
  if (options.backup && options.command == Command::Run) {
    auto started = setup::backup::BackupRecorder::Start(
        *options.backup, WithoutTrailingDelimiter(options.target_dir));
    if (const auto* refused = std::get_if<std::string>(&started)) {
      std::fprintf(stderr, "setup-cli: %s\n", refused->c_str());
      return kExitUsage;
    }
    recorder = std::move(std::get<std::unique_ptr<setup::backup::BackupRecorder>>(started));
  }

  // A plan never waits for input: its questions are answered as at the end of the input, and
  // past the last disk given there is no further one.
  const bool plan = options.command == Command::Plan;
  std::FILE* answers = plan ? std::fopen("/dev/null", "r") : stdin;
  if (answers == nullptr) {
    std::perror("setup-cli: /dev/null");
    return kExitUsage;
  }
  setup::cli::TerminalScreen terminal(options, transcript, answers, stderr);
  setup::cli::PlanScreen plan_screen(terminal);
  setup::copy::Screen& screen = plan ? static_cast<setup::copy::Screen&>(plan_screen) : terminal;
  setup::app::TForm1 form(screen);
  terminal.Attach(&form.ProgressForm());
  setup::copy::PlannedInstallation planned;
  if (plan) form.SetInstallation(planned);

  // The disks of the set, taken as whole paths now, before anything changes the current
  // directory. The first is SourceDir; the others follow at the medium changes.
  const std::vector<setup::app::MediumDisk> disks = MediumDisks(options);
  std::vector<std::string> further;
  for (std::size_t i = 1; i < disks.size(); ++i) further.push_back(disks[i].directory);
  if (!further.empty()) {
    terminal.SetFurtherDisks(further);
    plan_screen.SetFurtherDisks(further);
  }
  form.FormCreate(disks.front().directory);
  if (options.command == Command::Info) {
    form.HilfeButtonClick();
    return kExitCompleted;
  }
  if (plan) return ReportPlan(planned, *form.Button1Click(), options, transcript);
  // With --backup every change goes through the recording first.
  std::optional<setup::backup::BackupInstallation> backed_up;
  if (recorder) {
    backed_up.emplace(form.RealInstallation(), *recorder);
    form.SetInstallation(*backed_up);
  }
  terminal.ShowStatusTexts();
  const InstallOutcome outcome = *form.Button1Click();
  if (recorder) {
    try {
      recorder->Close();
    } catch (const std::exception& error) {
      // The journal still describes every change; --restore closes the backup itself.
      std::fprintf(stderr, "setup-cli: die Sicherung konnte nicht abgeschlossen werden: %s\n",
                   error.what());
      return kExitFailed;
    }
  }
  return ExitStatus(outcome);
}
