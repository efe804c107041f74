// The command line of setup-cli (the usage text below lists every form).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace setup::cli {

// What setup-cli is asked to do.
enum class Command {
  Run,      // run the update into TARGETDIR
  Info,     // show the information boxes of Hilfe
  Plan,     // show what the update would do to TARGETDIR; change nothing
  Check,    // check the medium; change nothing
  Restore,  // undo the update recorded by a backup
  Help,     // print the usage
  Version,  // print the program's name and version
};

struct Options {
  Command command = Command::Run;
  // The disks of the medium in order; the first is SourceDir. Empty: the executable's directory.
  std::vector<std::string> media;
  std::optional<std::string> transcript;  // JSON Lines file, "-" for standard output
  int cancel_at = 0;  // press Abbrechen during this delivery of pending messages (0: never)
  int close_at = 0;   // close the progress window during this delivery (0: never)
  std::optional<std::string> backup;  // Run: record what undoes each change in this folder
  std::string restore_dir;            // Restore: the backup folder
  std::string target_dir;             // TARGETDIR as given (Run, Plan, Restore)
};

inline constexpr char kUsage[] =
    "Aufruf: setup-cli [--medium VERZEICHNIS]... [--transcript DATEI]\n"
    "                  [--cancel-at N | --close-at N] [--backup VERZEICHNIS] ZIELVERZEICHNIS\n"
    "        setup-cli [--medium VERZEICHNIS]... [--transcript DATEI] --plan ZIELVERZEICHNIS\n"
    "        setup-cli [--medium VERZEICHNIS]... [--transcript DATEI] --check\n"
    "        setup-cli [--medium VERZEICHNIS] --info\n"
    "        setup-cli [--transcript DATEI] --restore SICHERUNG ZIELVERZEICHNIS\n"
    "        setup-cli --help | --version\n";

// Parses the arguments after the program name. Returns the options, or a text that says what
// is wrong with them.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

}  // namespace setup::cli
