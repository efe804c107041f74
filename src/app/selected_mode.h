// Which installation mode a medium is for.
#pragma once

#include "app/release_info.h"
#include "table/update_table.h"

namespace setup::app {

// The mode the release description selects: the Unix workstation update when `Unix` is "Ja",
// else the communications-server update when `KS` is "Ja", else the server update. Both
// compare exactly, so "ja" selects nothing.
inline table::InstallMode SelectedMode(const ReleaseInfo& info) {
  if (info.Unix == "Ja") return table::InstallMode::UnixWorkstation;
  if (info.KS == "Ja") return table::InstallMode::CommServer;
  return table::InstallMode::Server;
}

}  // namespace setup::app
