// The release description Patch.Ini that lies on the medium beside the program: what the
// medium brings, which installation mode it is for and what runs after copying.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace setup::platform {
struct RunState;
}

namespace setup::app {

// The texts of the section [Info], each holding its default when Patch.Ini or the key
// is missing. `Titel` and `APPL` are upper-cased (ASCII letters only).
struct ReleaseInfo {
  std::string Release = "ERROR";
  std::string Patch = "ERROR";
  std::string Datum = "ERROR";
  std::string Text = "ERROR";
  std::string Titel = "ERROR";
  std::string QM80UPD = "ERROR";
  std::string KVMODUL = "ERROR";
  std::string APPL = "ERROR";
  std::string DB = "ERROR";
  std::string Unix = "ERROR";
  std::string KS = "ERROR";
  std::string CR = "Nein";
  std::string OEM = "Quenda";
  std::string Client = "Ja";
  // "Ja": an update that does not finish puts the installation back as it was before.
  std::string AllesOderNichts = "Nein";
};

// A key of the section [Info] and the field of ReleaseInfo it fills.
struct ReleaseKey {
  std::string_view name;
  std::string ReleaseInfo::*field;
};

// The keys of [Info], in the order in which they are read.
inline constexpr ReleaseKey kReleaseKeys[] = {
    {"Release", &ReleaseInfo::Release},
    {"Patch", &ReleaseInfo::Patch},
    {"Datum", &ReleaseInfo::Datum},
    {"Text", &ReleaseInfo::Text},
    {"Titel", &ReleaseInfo::Titel},
    {"QM80UPD", &ReleaseInfo::QM80UPD},
    {"KVMODUL", &ReleaseInfo::KVMODUL},
    {"APPL", &ReleaseInfo::APPL},
    {"DB", &ReleaseInfo::DB},
    {"Unix", &ReleaseInfo::Unix},
    {"KS", &ReleaseInfo::KS},
    {"CR", &ReleaseInfo::CR},
    {"OEM", &ReleaseInfo::OEM},
    {"Client", &ReleaseInfo::Client},
    {"AllesOderNichts", &ReleaseInfo::AllesOderNichts},
};

// What start-up takes once: the release description and StartDate, today's date as text.
struct ReleaseDescription {
  ReleaseInfo info;
  std::string start_date;
};

// Reads source_dir + "/Patch.Ini" (found without regard to case) in the order of its keys.
// `today` gives StartDate; it is taken between `CR` and `OEM`. A missing or unreadable file
// gives every default and no message. The file is looked up and read in `run`.
ReleaseDescription ReadReleaseDescription(platform::RunState& run, std::string_view source_dir,
                                          const std::function<std::string()>& today);

}  // namespace setup::app
