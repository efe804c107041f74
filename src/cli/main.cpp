// setup-cli: the update installer in a terminal.
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/administrator_rights.h"
#include "app/form1.h"
#include "app/version.h"
#include "backup/backup_recorder.h"
#include "cli/check_command.h"
#include "cli/desktop_helper.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/plan_report.h"
#include "cli/plan_screen.h"
#include "cli/restore_command.h"
#include "cli/terminal_screen.h"
#include "cli/transcript.h"
#include "cli/update_status.h"
#include "cli/verify_command.h"
#include "platform/env.h"
#include "platform/interruption.h"
#include "platform/paths.h"
#include "platform/real_path.h"
#include "platform/run_state.h"

namespace {

using setup::modes::InstallOutcome;
using setup::platform::Env;
using setup::platform::RunState;

using setup::cli::Command;
using setup::cli::kExitCompleted;
using setup::cli::kExitRefused;
using setup::cli::kExitTranscriptIncomplete;
using setup::cli::kExitUsage;
using setup::cli::Options;
using setup::cli::Transcript;

// TARGETDIR as the directory list would show it: a whole path.
std::string AbsoluteDirectory(RunState& run, const std::string& dir) {
  if (dir.empty() || dir.front() == '/') return dir;
  return setup::platform::JoinPath(setup::platform::CurrentDirectory(run), dir);
}

std::string WithoutTrailingDelimiter(std::string dir) {
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The disks of the medium as whole paths, each with the name the user gave it; without
// --medium the directory of setup-cli.
std::vector<setup::app::MediumDisk> MediumDisks(RunState& run, const Options& options) {
  if (options.media.empty()) {
    return {{setup::app::SourceDirOf(setup::platform::ExecutablePath(run.env)), "."}};
  }
  std::vector<setup::app::MediumDisk> disks;
  for (const std::string& medium : options.media) {
    disks.push_back({WithoutTrailingDelimiter(AbsoluteDirectory(run, medium)), medium});
  }
  return disks;
}

// MediumDisks, looked up in a run of their own that ends before the command's run starts.
std::vector<setup::app::MediumDisk> MediumDisks(Env& env, const Options& options) {
  RunState run(env);
  return MediumDisks(run, options);
}

// The files of the medium that a run reads, which the transcript must not be: each disk's
// release description and copy table, as the run finds them.
std::vector<std::string> FilesReadFromMedium(RunState& run,
                                             const std::vector<setup::app::MediumDisk>& disks) {
  std::vector<std::string> files;
  for (const setup::app::MediumDisk& disk : disks) {
    for (const char* name : {"Patch.Ini", "Update.tab"}) {
      files.push_back(
          setup::platform::ResolvePath(run, setup::platform::JoinPath(disk.directory, name)));
    }
  }
  return files;
}

// The folders whose files a run reads or writes, in which the transcript must not lie:
// TARGETDIR, each disk of the medium, and the backup.
std::vector<std::string> FoldersOfRun(RunState& run, const Options& options) {
  std::vector<std::string> folders;
  if (!options.target_dir.empty()) folders.push_back(options.target_dir);
  if (options.command == Command::Restore) {
    folders.push_back(options.restore_dir);
    return folders;
  }
  for (const setup::app::MediumDisk& disk : MediumDisks(run, options)) {
    folders.push_back(disk.directory);
  }
  if (options.backup) folders.push_back(*options.backup);
  return folders;
}

// Descriptors 0, 1 and 2 that the caller closed (`setup-cli >&-`) are opened on /dev/null, so
// that no file the run opens later gets their number: what is meant for standard output or
// error would land in it (an installed file, the transcript). Returns whether standard output
// was closed. These are the process's own numbers, so the kernel is asked directly.
bool OccupyClosedStandardDescriptors() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (fd == 1) stdout_closed = true;
    ::open("/dev/null", O_RDWR);  // the lowest free number, which is fd
  }
  return stdout_closed;
}

// The screens and the main window of a run, a plan or --info, over the medium's first disk,
// all of it on the environment `env`.
class Session {
 public:
  // Questions are answered from `answers`.
  Session(Env& env, const Options& options, Transcript& transcript, std::FILE* answers)
      : plan_(options.command == Command::Plan || options.command == Command::Verify),
        terminal_(options, transcript, answers, stderr),
        plan_screen_(terminal_),
        form_(plan_ ? static_cast<setup::copy::Screen&>(plan_screen_) : terminal_, env) {
    terminal_.Attach(&form_.ProgressForm());
    if (plan_) form_.PlanWith(planned_.emplace(env));
    // The disks of the set, taken as whole paths now, before anything changes the current
    // directory. The first is SourceDir; the others follow at the medium changes.
    const std::vector<setup::app::MediumDisk> disks = MediumDisks(env, options);
    std::vector<std::string> further;
    for (std::size_t i = 1; i < disks.size(); ++i) further.push_back(disks[i].directory);
    if (!further.empty()) {
      terminal_.SetFurtherDisks(further);
      plan_screen_.SetFurtherDisks(further);
    }
    form_.FormCreate(disks.front().directory);
  }

  setup::cli::TerminalScreen& terminal() { return terminal_; }
  setup::app::TForm1& form() { return form_; }
  const setup::copy::PlannedInstallation& planned() const { return *planned_; }

 private:
  bool plan_;
  setup::cli::TerminalScreen terminal_;
  setup::cli::PlanScreen plan_screen_;
  setup::app::TForm1 form_;
  // Only a plan has one: it is the plan's run (planned_installation.h).
  std::optional<setup::copy::PlannedInstallation> planned_;
};

// --info: the information boxes of Hilfe.
int Info(Env& env, const Options& options, Transcript& transcript) {
  Session session(env, options, transcript, stdin);
  session.form().HilfeButtonClick();
  return kExitCompleted;
}

// --plan: what the update would do. It never waits for input: its questions are answered as at
// the end of the input, and past the last disk given there is no further one. The list goes to
// standard output (standard error when the transcript goes there). A refused target exits 1, as
// a run; it has no plan unless the run changes something before it refuses (the server update
// renames the history and copies Server.ini before its last check), and then the plan lists
// those steps and the refusal.
//
// `report` is given the plan once it is made (not for a target refused before any step) and
// returns the exit status.
int Plan(Env& env, const Options& options, Transcript& transcript,
         int (*report)(Env&, const Options&, const setup::copy::PlannedInstallation&, bool refused,
                       Transcript&)) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> no_answers(std::fopen("/dev/null", "re"),
                                                             std::fclose);
  if (!no_answers) {
    std::perror("setup-cli: /dev/null");
    return kExitUsage;
  }
  Session session(env, options, transcript, no_answers.get());
  const bool refused = *session.form().Button1Click() == InstallOutcome::Refused;
  const auto& items = session.planned().items();
  if (refused && std::all_of(items.begin(), items.end(), [](const setup::copy::PlanItem& item) {
        return item.action == setup::copy::PlanItem::Action::Stop;
      })) {
    return kExitRefused;
  }
  return report(env, options, session.planned(), refused, transcript);
}

int Plan(Env& env, const Options& options, Transcript& transcript) {
  return Plan(env, options, transcript,
              [](Env&, const Options& options, const setup::copy::PlannedInstallation& plan,
                 bool refused, Transcript& transcript) {
                setup::cli::ReportPlan(plan, options.target_dir,
                                       options.transcript == "-" ? stderr : stdout, transcript);
                return refused ? kExitRefused : kExitCompleted;
              });
}

// --verify: the plan of the update, each of its targets compared with what the update puts
// there. A refused target has no update to compare with and exits 1, as a plan.
int Verify(Env& env, const Options& options, Transcript& transcript) {
  return Plan(env, options, transcript,
              [](Env& env, const Options& options, const setup::copy::PlannedInstallation& plan,
                 bool refused, Transcript& transcript) {
                if (refused) return kExitRefused;
                // The comparison is a check of its own, after the plan.
                RunState run(env);
                return setup::cli::ReportVerification(
                    setup::cli::VerifyTargets(run, plan.items()), options.target_dir,
                    options.transcript == "-" ? stderr : stdout, transcript);
              });
}

// The update; with --backup every change goes through the recording first. With
// --all-or-nothing (or AllesOderNichts=Ja) a run that does not finish is put back; a signal
// then ends it only after that, with 128 + its number.
int Update(Env& env, const Options& options, Transcript& transcript) {
  std::unique_ptr<setup::backup::BackupRecorder> recorder;
  if (options.backup) {
    auto started = setup::backup::BackupRecorder::Start(
        env, *options.backup, WithoutTrailingDelimiter(options.target_dir));
    if (const auto* refused = std::get_if<std::string>(&started)) {
      std::fprintf(stderr, "setup-cli: %s\n", refused->c_str());
      return kExitUsage;
    }
    recorder = std::move(std::get<std::unique_ptr<setup::backup::BackupRecorder>>(started));
  }
  Session session(env, options, transcript, stdin);
  if (recorder) session.form().BackUpInto(std::move(recorder));
  if (options.all_or_nothing) session.form().SetAllOrNothing();
  session.terminal().ShowStatusTexts();
  const InstallOutcome outcome = *session.form().Button1Click();
  return setup::cli::UpdateStatus(session.form(), outcome);
}

// --check: the findings of the medium check.
int Check(Env& env, const Options& options, Transcript& transcript) {
  return setup::cli::RunCheck(env, MediumDisks(env, options), transcript, stdout);
}

// --restore: the installation back as the backup recorded it. Its report goes to standard
// output (standard error when the transcript goes there).
int Restore(Env& env, const Options& options, Transcript& transcript) {
  return setup::cli::RunRestore(env, options.restore_dir, options.target_dir,
                                options.transcript == "-" ? stderr : stdout, stderr, transcript);
}

// Runs `command` with the transcript asked for. The transcript may not be a file the command
// reads: a file of the medium, or for a restore one of the backup.
int WithTranscript(Env& env, const Options& options, bool stdout_closed,
                   int (*command)(Env&, const Options&, Transcript&)) {
  Transcript transcript(env);
  if (options.transcript && *options.transcript == "-" && stdout_closed) {
    std::fprintf(stderr, "setup-cli: --transcript -: die Standardausgabe ist geschlossen\n");
    return kExitUsage;
  }
  if (options.transcript) {
    std::vector<std::string> read_by_run;
    std::vector<std::string> folders_of_run;
    {
      // Looked up in a run of their own, as the transcript is opened before the command runs.
      RunState run(env);
      read_by_run = options.command == Command::Restore
                        ? setup::cli::FilesReadByRestore(options.restore_dir)
                        : FilesReadFromMedium(run, MediumDisks(run, options));
      folders_of_run = FoldersOfRun(run, options);
    }
    if (!transcript.Open(*options.transcript, read_by_run, folders_of_run)) {
      std::fprintf(stderr, "setup-cli: %s\n", transcript.refusal().c_str());
      return kExitUsage;
    }
  }
  const int status = command(env, options, transcript);
  // A script that reads the transcript learns from the status that it ends early.
  return transcript.complete() ? status : status + kExitTranscriptIncomplete;
}

// A run that changes the installation, started by a user who may not change it, is refused at
// once with the command that runs it as the administrator, rather than failing at its first
// file. Returns true when refused.
bool RefusedForWantOfRights(Env& env, const Options& options, int argc, char** argv) {
  if (options.command != Command::Run && options.command != Command::Restore) return false;
  const auto folder = setup::app::FolderNeedingAdministrator(env, options.target_dir);
  if (!folder) return false;
  // pkexec wants the program by its absolute path.
  const std::string program = setup::platform::RealPath(env, "/proc/self/exe").value_or(argv[0]);
  std::fprintf(stderr, "setup-cli: %s",
               setup::app::NeedsAdministratorMessage(
                   *folder, program, std::vector<std::string>(argv + 1, argv + argc))
                   .c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdout_closed = OccupyClosedStandardDescriptors();
  // An interrupted run (Ctrl-C, a hang-up, kill, or a reader of the transcript that went
  // away) leaves the file in hand as it was and ends with 128 + the signal's number.
  setup::platform::EndCleanlyOnSignals({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
  std::setlocale(LC_ALL, "");
  // Every call to the disk, the clock and the process table goes through this, handed on.
  Env& env = setup::platform::PosixEnvironment();
  if (argc > 1 && std::string_view(argv[1]) == setup::cli::kDesktopHelperOption) {
    return setup::cli::RunDesktopHelper(env, std::vector<std::string>(argv + 2, argv + argc));
  }
  const auto parsed = setup::cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "setup-cli: %s\n%s", error->c_str(), setup::cli::kUsage);
    return kExitUsage;
  }
  Options options = std::get<Options>(parsed);
  {
    // TARGETDIR as a whole path, taken before anything runs.
    RunState run(env);
    options.target_dir = AbsoluteDirectory(run, options.target_dir);
  }
  if (RefusedForWantOfRights(env, options, argc, argv)) return kExitUsage;
  switch (options.command) {
    case Command::Help:
      std::printf("%s%s", setup::cli::kUsage, setup::cli::kOptionsHelp);
      return kExitCompleted;
    case Command::Version:
      std::printf("setup-cli %s\n", setup::app::kVersion);
      return kExitCompleted;
    case Command::Restore:
      return WithTranscript(env, options, stdout_closed, Restore);
    case Command::Check:
      return WithTranscript(env, options, stdout_closed, Check);
    case Command::Info:
      return WithTranscript(env, options, stdout_closed, Info);
    case Command::Plan:
      return WithTranscript(env, options, stdout_closed, Plan);
    case Command::Verify:
      return WithTranscript(env, options, stdout_closed, Verify);
    case Command::Run:
      return WithTranscript(env, options, stdout_closed, Update);
  }
  return kExitUsage;
}
