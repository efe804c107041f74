#include "app/release_info.h"

#include "platform/ascii.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

namespace setup::app {

ReleaseDescription ReadReleaseDescription(platform::RunState& run, std::string_view source_dir,
                                          const std::function<std::string()>& today) {
  const platform::IniFile ini(run, platform::JoinPath(source_dir, "Patch.Ini"));
  ReleaseDescription result;
  ReleaseInfo& info = result.info;
  for (const ReleaseKey& key : kReleaseKeys) {
    // StartDate is taken between CR and OEM.
    if (key.field == &ReleaseInfo::OEM) result.start_date = today();
    std::string& field = info.*key.field;
    field = ini.ReadString("Info", key.name, field);
  }
  info.Titel = platform::UpperCaseAscii(info.Titel);
  info.APPL = platform::UpperCaseAscii(info.APPL);
  return result;
}

}  // namespace setup::app
