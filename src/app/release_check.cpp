#include "app/release_check.h"

#include <map>
#include <optional>

#include "app/release_info.h"
#include "platform/ascii.h"
#include "platform/ini_file.h"
#include "platform/input_limits.h"
#include "platform/paths.h"

namespace setup::app {
namespace {

using table::CheckRule;
using table::Severity;

enum class ReleaseRule {
  FileMissing,
  FileTooLarge,
  CannotRead,
  KeyOutsideInfo,
  SecondInfoSection,
  UnknownKey,
  KeyTwice,
  LineNotRead,
  NeitherJaNorNein,
};

// Every rule of the release-description check; a new rule is a new row here and a Report()
// where it is found.
constexpr CheckRule<ReleaseRule> kReleaseRules[] = {
    {ReleaseRule::FileMissing, Severity::Warning,
     "die Datei fehlt: jeder Schlüssel hat seinen Vorgabewert, und es läuft das Serverupdate"},
    {ReleaseRule::FileTooLarge, Severity::Error,
     "die Datei ist größer als %1 und wird nicht gelesen: das Update bricht ab, bevor es etwas "
     "ändert"},
    {ReleaseRule::CannotRead, Severity::Error,
     "Lesefehler: die Datei kann nicht gelesen werden, und das Update bricht ab, bevor es "
     "etwas ändert"},
    {ReleaseRule::KeyOutsideInfo, Severity::Warning,
     "der Schlüssel „%1“ steht nicht im Abschnitt [Info] und wird nicht gelesen"},
    {ReleaseRule::SecondInfoSection, Severity::Warning,
     "ein zweiter Abschnitt [Info]: seine Schlüssel werden nicht gelesen"},
    {ReleaseRule::UnknownKey, Severity::Warning, "unbekannter Schlüssel „%1“ wird nicht gelesen"},
    {ReleaseRule::KeyTwice, Severity::Warning,
     "der Schlüssel „%1“ steht schon in Zeile %2; nur der erste zählt"},
    {ReleaseRule::LineNotRead, Severity::Warning,
     "die Zeile ist weder Abschnitt noch Schlüssel=Wert und wird nicht gelesen"},
    {ReleaseRule::NeitherJaNorNein, Severity::Warning,
     "%1=%2 ist weder „Ja“ noch „Nein“ und gilt als „%3“"},
};

// The keys that the program compares with "Ja" or "Nein", and what any other value amounts
// to: only "Ja" switches the first ones on, only "Nein" switches `Client` off.
constexpr struct {
  std::string_view key;
  std::string_view otherwise;
} kJaNeinKeys[] = {
    {"QM80UPD", "Nein"}, {"KVMODUL", "Nein"}, {"DB", "Nein"},   {"Unix", "Nein"},
    {"KS", "Nein"},      {"CR", "Nein"},      {"Client", "Ja"}, {"AllesOderNichts", "Nein"},
};

// The name of the known key `name` is, spelled as the program reads it, or nothing.
std::optional<std::string_view> KnownKey(std::string_view name) {
  for (const ReleaseKey& key : kReleaseKeys) {
    if (platform::EqualsIgnoringAsciiCase(name, key.name)) return key.name;
  }
  return std::nullopt;
}

}  // namespace

std::vector<table::Finding> CheckReleaseDescription(platform::RunState& run,
                                                    std::string_view source_dir,
                                                    const std::string& shown) {
  std::vector<table::Finding> findings;
  auto report = [&](ReleaseRule rule, int line, const std::vector<std::string>& args = {}) {
    findings.push_back(table::MakeFinding(kReleaseRules, rule, shown, line, args));
  };
  std::optional<std::vector<platform::IniLine>> lines;
  try {
    lines = platform::ReadIniLines(run, platform::JoinPath(source_dir, "Patch.Ini"));
  } catch (const platform::InputTooLarge&) {
    report(ReleaseRule::FileTooLarge, 0, {platform::LimitText(platform::kMaxIniFileBytes)});
    return findings;
  } catch (const platform::IoError&) {
    report(ReleaseRule::CannotRead, 0);
    return findings;
  }
  if (!lines) {
    report(ReleaseRule::FileMissing, 0);
    return findings;
  }

  // Where the reader looks: the first section [Info] only, up to the next section.
  enum class Where { BeforeInfo, InInfo, InSecondInfo, AfterInfo } where = Where::BeforeInfo;
  std::map<std::string_view, int> seen;  // known key -> line of its first occurrence
  for (const platform::IniLine& line : *lines) {
    using Kind = platform::IniLine::Kind;
    const std::string name = table::Visible(line.name);
    switch (line.kind) {
      case Kind::Blank:
      case Kind::Comment:
        break;
      case Kind::Section:
        if (!platform::EqualsIgnoringAsciiCase(line.name, "Info")) {
          if (where != Where::BeforeInfo) where = Where::AfterInfo;
        } else if (where == Where::BeforeInfo) {
          where = Where::InInfo;
        } else {
          // Reported once here rather than for each of its keys.
          report(ReleaseRule::SecondInfoSection, line.number);
          where = Where::InSecondInfo;
        }
        break;
      case Kind::Other:
        if (where == Where::InInfo) report(ReleaseRule::LineNotRead, line.number);
        break;
      case Kind::Key: {
        if (where == Where::InSecondInfo) break;
        if (where != Where::InInfo) {
          report(ReleaseRule::KeyOutsideInfo, line.number, {name});
          break;
        }
        const std::optional<std::string_view> key = KnownKey(line.name);
        if (!key) {
          report(ReleaseRule::UnknownKey, line.number, {name});
          break;
        }
        if (const auto first = seen.find(*key); first != seen.end()) {
          report(ReleaseRule::KeyTwice, line.number, {name, std::to_string(first->second)});
          break;
        }
        seen.emplace(*key, line.number);
        for (const auto& ja_nein : kJaNeinKeys) {
          if (ja_nein.key == *key && line.value != "Ja" && line.value != "Nein") {
            report(ReleaseRule::NeitherJaNorNein, line.number,
                   {name, table::Visible(line.value), std::string(ja_nein.otherwise)});
          }
        }
        break;
      }
    }
  }
  return findings;
}

}  // namespace setup::app
