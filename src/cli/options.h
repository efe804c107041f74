// The command line of setup-cli:
//   setup-cli [--medium DIR] [--info] [--transcript FILE] [--cancel-at N | --close-at N] TARGETDIR
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace setup::cli {

struct Options {
  std::optional<std::string> medium;      // SourceDir instead of the executable's directory
  bool info = false;                      // press Hilfe instead of OK
  std::optional<std::string> transcript;  // JSON Lines file, "-" for standard output
  int cancel_at = 0;       // press Abbrechen during this delivery of pending messages (0: never)
  int close_at = 0;        // close the progress window during this delivery (0: never)
  std::string target_dir;  // TARGETDIR as given; required unless --info
};

inline constexpr char kUsage[] =
    "Aufruf: setup-cli [--medium VERZEICHNIS] [--info] [--transcript DATEI]\n"
    "                  [--cancel-at N | --close-at N] ZIELVERZEICHNIS\n";

// Parses the arguments after the program name. Returns the options, or a text that says what
// is wrong with them.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

}  // namespace setup::cli
