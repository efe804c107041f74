#include "cli/options.h"

#include <charconv>

namespace setup::cli {
namespace {

std::optional<int> PositiveNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      inline_value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (arg == "--info" && !inline_value) {
      options.info = true;
    } else if (arg == "--medium" || arg == "--transcript") {
      const auto v = value();
      if (!v || v->empty()) return arg + " braucht einen Wert";
      (arg == "--medium" ? options.medium : options.transcript) = *v;
    } else if (arg == "--cancel-at" || arg == "--close-at") {
      const auto v = value();
      const auto n = v ? PositiveNumber(*v) : std::nullopt;
      if (!n) return arg + " braucht eine Zahl ab 1";
      (arg == "--cancel-at" ? options.cancel_at : options.close_at) = *n;
    } else if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (arg.rfind("--", 0) == 0) {
      return "unbekannte Option " + args[i];
    } else {
      positional.push_back(arg);
    }
  }
  if (options.cancel_at != 0 && options.close_at != 0) {
    return "--cancel-at und --close-at schließen einander aus";
  }
  if (positional.size() > 1) return "nur ein Zielverzeichnis";
  if (positional.empty() && !options.info) return "das Zielverzeichnis fehlt";
  if (!positional.empty()) options.target_dir = positional[0];
  return options;
}

}  // namespace setup::cli
