#include "modes/server_completion.h"

#include <algorithm>

#include "copy/screen.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::modes {
namespace {

using platform::JoinPath;

constexpr char kUpdatingServerIni[] = "Server.Ini wird aktualisiert";

std::string CompletionMessage(const app::ReleaseInfo& info) {
  std::string text = info.OEM + "-Update Installation beendet!";
  if (info.QM80UPD == "Ja" || info.KVMODUL == "Ja") {
    text +=
        "\rIhr System wird nun aktualisiert. Dieser Vorgang kann einige Minuten dauern.\r"
        "Während der Aktualisierung sollte niemand in " +
        info.OEM + " angemeldet sein.";
  }
  return text;
}

void AppendHistory(const Installation& installation) {
  const app::ReleaseInfo& info = installation.info;
  const std::string in_log = JoinPath(installation.target_dir, "LOG\\Historie");
  const std::string history = installation.files.FileExists(in_log)
                                  ? in_log
                                  : JoinPath(installation.target_dir, "Historie");
  const std::string line = "Anpassung von " + info.Release + "." + info.Patch + " " + info.Text +
                           " am " + installation.start_date;
  installation.files.AppendLine(history, line);
}

// The arguments of the product runtime running `program`, with its error file in TargetDir\LOG.
std::vector<std::string> RuntimeArguments(const Installation& installation, const char* error_file,
                                          std::vector<std::string> program) {
  std::vector<std::string> args{
      "-e", JoinPath(installation.target_dir, error_file), "-x", "-b", "-c", "acuwconf"};
  args.insert(args.end(), program.begin(), program.end());
  return args;
}

// Creates TargetDir\LOG if it is missing; whether that worked is not examined.
void MakeLogFolder(const Installation& installation) {
  const std::string log = JoinPath(installation.target_dir, "LOG");
  if (!installation.files.DirectoryExists(log)) installation.files.MakeFolder(log);
}

void StartMasterDataUpdate(const Installation& installation, const std::string& client_subdir) {
  const std::string& target = installation.target_dir;
  MakeLogFolder(installation);
  installation.screen().SetStatus(" Stammdaten-Update wird gestartet!");
  const std::string client_dir = JoinPath(target, client_subdir);
  ChangeDirectoryOrThrow(installation, client_dir);
  StartFollowUp(installation, JoinPath(client_dir, "ZEXEC32.exe"),
                RuntimeArguments(installation, "LOG\\qm80upd.err", {"QM80UPD"}));
}

void StartMenuFileInstall(const Installation& installation, const std::string& client_subdir) {
  const std::string& target = installation.target_dir;
  copy::Screen& screen = installation.screen();
  MakeLogFolder(installation);
  screen.SetStatus(" Update-Menü Dateien wird gestartet!");
  screen.RepaintMainWindow();
  const std::string client_dir = JoinPath(target, client_subdir);
  ChangeDirectoryOrThrow(installation, client_dir);

  // APPL ends a command line, so its words are the last arguments; "RW" and "AN" stand for
  // several runs.
  const std::string& appl = installation.info.APPL;
  std::vector<std::vector<std::string>> runs{CommandLineWords(appl)};
  if (appl == "RW") runs = {{"FB"}, {"AB"}, {"KR"}};
  if (appl == "AN") runs = {{"FB"}, {"AB"}, {"KR"}, {"PW"}};
  // Without ".exe": the start finds ZEXEC32.exe as Windows would.
  const std::string runtime = JoinPath(client_dir, "ZEXEC32");
  for (const std::vector<std::string>& words : runs) {
    std::vector<std::string> program{"kvmodul"};
    program.insert(program.end(), words.begin(), words.end());
    StartFollowUp(installation, runtime,
                  RuntimeArguments(installation, "LOG\\kvmodul.err", std::move(program)));
  }
}

void StartReportUnpacker(const Installation& installation) {
  const std::string reports = JoinPath(installation.target_dir, "Reports");
  ChangeDirectoryOrThrow(installation, reports);
  installation.screen().SetStatus(" Reports werden entpackt!");
  const char* unpacker = installation.info.Titel == "OMRIK" ? "oReports.exe" : "Reports.exe";
  StartFollowUp(installation, JoinPath(reports, unpacker), {});
}

}  // namespace

std::vector<std::string> CommandLineWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while ((start = text.find_first_not_of(" \t", start)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

std::string NextClientLevel(std::int32_t stored) {
  // Computed in 64 bits, so the largest stored value does not overflow.
  const std::int64_t next = static_cast<std::int64_t>(stored) + 1;
  // Appended rather than written as "0" + text: GCC 12 at -O3 warns about that concatenation
  // (a false -Wrestrict).
  std::string level = next < 10 ? "0" : "";
  level += std::to_string(next);
  return level;
}

void CompleteServerUpdate(const Installation& installation, copy::InstallationIni& server_ini,
                          const std::string& client_subdir) {
  const app::ReleaseInfo& info = installation.info;
  copy::Screen& screen = installation.screen();
  screen.ShowMessage(copy::MessageKind::Information, CompletionMessage(info), copy::Buttons::Ok);

  {
    // Another run into the same installation may be recording its update at the same time:
    // from the first key write to the history line, it waits, so neither loses the other's
    // client level or history line. No question is asked while the lock is held.
    const platform::FolderLock lock(installation.files.Run(), installation.target_dir);
    screen.SetStatus(kUpdatingServerIni);
    server_ini.WriteString("Installation", "Installations-Datum", installation.start_date);
    if (info.Client != "Nein") {
      screen.SetStatus(kUpdatingServerIni);
      server_ini.WriteString(
          "Installation", "Clientlevel",
          NextClientLevel(server_ini.ReadInteger("Installation", "Clientlevel", 0)));
    }

    screen.SetStatus("Historie wird aktualisiert");
    AppendHistory(installation);
  }

  if (info.QM80UPD == "Ja") StartMasterDataUpdate(installation, client_subdir);
  if (info.KVMODUL == "Ja") StartMenuFileInstall(installation, client_subdir);
  if (info.CR == "Ja") StartReportUnpacker(installation);
  screen.RequestEnd();
}

}  // namespace setup::modes
