/*
 * Turns the argument list into an Options value, or into a German error text for the first problem
 * it meets. ParseOptions makes one pass over the arguments, splitting off a value after "=",
 * filling fields and setting aside positional arguments. Only after that pass does it check which
 * options go together and how many directories the command needs, so options may come in any
 * order. Two tables drive it: one maps flags to commands, the other names the options that accept
 * "=".
 */
#include "cli/options.h"

#include <charconv>

namespace setup::cli {
namespace {

std::optional<int> PositiveNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "7x" stops before the end, an empty text or one too large for
  // int sets error, and "0" is below 1. Since 0 is refused here, 0 in cancel_at or close_at can
  // mean "not given".
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// The options that choose a command other than a run, and the command each chooses.
struct CommandFlag {
  const char* flag;
  Command command;
};
constexpr CommandFlag kCommandFlags[] = {
    {"--info", Command::Info},       {"--plan", Command::Plan}, {"--check", Command::Check},
    {"--restore", Command::Restore}, {"--help", Command::Help}, {"--version", Command::Version},
    {"--verify", Command::Verify},
};

// The options that take a value, given as the next argument or after "=".
constexpr const char* kValueOptions[] = {"--medium",    "--transcript", "--backup",
                                         "--cancel-at", "--close-at",   "--restore"};

// Consulted only for the "=" form. An option handled in ParseOptions but absent from kValueOptions
// would accept "--name value" yet be refused as "--name=value", so keep the table and the branches
// in step.
bool TakesValue(const std::string& option) {
  for (const char* name : kValueOptions) {
    if (option == name) return true;
  }
  return false;
}

// How many positional arguments a command takes.
std::size_t PositionalCount(Command command) {
  switch (command) {
    case Command::Run:
    case Command::Plan:
    case Command::Restore:
    case Command::Verify:
      return 1;
    case Command::Info:
    case Command::Check:
    case Command::Help:
    case Command::Version:
      return 0;
  }
  return 0;
}

}  // namespace

std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  std::optional<std::string> chosen;  // the flag that chose the command
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    // Splits at the first "=", so "--medium=a=b" gives the value "a=b". Arguments that don't start
    // with "--" keep their "=" and can be directories.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      inline_value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      if (!TakesValue(arg)) {
        for (const CommandFlag& f : kCommandFlags) {
          if (arg == f.flag) return arg + " nimmt keinen Wert";
        }
        return "unbekannte Option " + args[i];
      }
    }
    // Advances i when it takes the next argument, so call it at most once per option. It takes
    // that argument whatever it looks like: "--cancel-at -1" yields "-1", which PositiveNumber
    // then refuses.
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    const CommandFlag* flag = nullptr;
    for (const CommandFlag& f : kCommandFlags) {
      if (arg == f.flag) flag = &f;
    }
    if (flag != nullptr) {
      // Repeating the same command flag is accepted; only two different ones conflict.
      if (chosen && *chosen != arg) return *chosen + " und " + arg + " schließen einander aus";
      chosen = arg;
      options.command = flag->command;
      if (flag->command == Command::Restore) {
        const auto v = value();
        if (!v || v->empty()) return "die Sicherung fehlt";
        options.restore_dir = *v;
      }
    } else if (arg == "--medium" || arg == "--transcript" || arg == "--backup") {
      const auto v = value();
      if (!v || v->empty()) return arg + " braucht einen Wert";
      if (arg == "--medium") {
        options.media.push_back(*v);
      } else {
        (arg == "--transcript" ? options.transcript : options.backup) = *v;
      }
    } else if (arg == "--cancel-at" || arg == "--close-at") {
      const auto v = value();
      const auto n = v ? PositiveNumber(*v) : std::nullopt;
      if (!n) return arg + " braucht eine Zahl ab 1";
      (arg == "--cancel-at" ? options.cancel_at : options.close_at) = *n;
    } else if (arg == "--all-or-nothing") {
      if (inline_value) return arg + " nimmt keinen Wert";
      options.all_or_nothing = true;
    } else if (arg == "--") {
      // Everything after "--" is positional, even if it begins with dashes.
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (arg.rfind("--", 0) == 0) {
      return "unbekannte Option " + args[i];
    } else {
      positional.push_back(arg);
    }
  }
  // Returns before the checks below, so "--help /egal" succeeds and leaves target_dir empty.
  if (options.command == Command::Help || options.command == Command::Version) return options;
  if (options.cancel_at != 0 && options.close_at != 0) {
    return "--cancel-at und --close-at schließen einander aus";
  }
  if ((options.cancel_at != 0 || options.close_at != 0 || options.backup ||
       options.all_or_nothing) &&
      options.command != Command::Run) {
    return "--cancel-at, --close-at, --backup und --all-or-nothing gelten nur für eine "
           "Installation";
  }
  if (options.command == Command::Info && options.media.size() > 1) {
    return "--info liest nur ein Medium";
  }
  if (options.command == Command::Restore && !options.media.empty()) {
    return "--restore braucht kein Medium";
  }
  const std::size_t wanted = PositionalCount(options.command);
  // With too many and too few both ruled out, positional[0] exists whenever wanted is 1.
  if (positional.size() > wanted) {
    return wanted == 0 ? "kein Zielverzeichnis erwartet" : "zu viele Verzeichnisse";
  }
  if (positional.size() < wanted) return "das Zielverzeichnis fehlt";
  if (wanted == 1) options.target_dir = positional[0];
  return options;
}

}  // namespace setup::cli
