#include "app/release_info.h"

#include "platform/ascii.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

namespace setup::app {

ReleaseDescription ReadReleaseDescription(std::string_view source_dir,
                                          const std::function<std::string()>& today) {
  const platform::IniFile ini(platform::JoinPath(source_dir, "Patch.Ini"));
  ReleaseDescription result;
  ReleaseInfo& info = result.info;
  auto read = [&ini](std::string& field, const char* key) {
    field = ini.ReadString("Info", key, field);
  };
  read(info.Release, "Release");
  read(info.Patch, "Patch");
  read(info.Datum, "Datum");
  read(info.Text, "Text");
  read(info.Titel, "Titel");
  info.Titel = platform::UpperCaseAscii(info.Titel);
  read(info.QM80UPD, "QM80UPD");
  read(info.KVMODUL, "KVMODUL");
  read(info.APPL, "APPL");
  info.APPL = platform::UpperCaseAscii(info.APPL);
  read(info.DB, "DB");
  read(info.Unix, "Unix");
  read(info.KS, "KS");
  read(info.CR, "CR");
  result.start_date = today();
  read(info.OEM, "OEM");
  read(info.Client, "Client");
  return result;
}

}  // namespace setup::app
