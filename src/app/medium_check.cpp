#include "app/medium_check.h"

#include "app/release_check.h"
#include "app/release_info.h"
#include "app/selected_mode.h"
#include "platform/folder_index.h"
#include "platform/input_limits.h"
#include "platform/run_state.h"
#include "table/table_check.h"

namespace setup::app {
namespace {

std::string Shown(const std::vector<MediumDisk>& disks, const MediumDisk& disk,
                  const std::string& file) {
  if (disks.size() == 1) return file;
  const bool delimited = !disk.name.empty() && disk.name.back() == '/';
  return disk.name + (delimited ? "" : "/") + file;
}

}  // namespace

std::vector<table::Finding> CheckMedium(platform::RunState& run,
                                        const std::vector<MediumDisk>& disks) {
  if (disks.empty()) return {};
  // A medium does not change while it is checked: each of its folders is read once, however
  // many names are looked up in it and in whatever case the table spells them.
  const platform::FolderIndexScope folder_index(run);
  const MediumDisk& first = disks.front();
  std::vector<table::Finding> findings =
      CheckReleaseDescription(run, first.directory, Shown(disks, first, "Patch.Ini"));
  // The date plays no part in the choice of the mode. A description too large or unreadable
  // has its finding; the tables are checked for the mode of the defaults.
  ReleaseInfo info;
  try {
    info = ReadReleaseDescription(run, first.directory, [] { return ""; }).info;
  } catch (const platform::IoError&) {
    // Too large or unreadable: reported above.
  }

  std::vector<table::CheckedDisk> tables;
  for (const MediumDisk& disk : disks) {
    tables.push_back({disk.directory, Shown(disks, disk, "Update.tab")});
  }
  for (table::Finding& finding : table::CheckUpdateTables(run, SelectedMode(info), tables)) {
    findings.push_back(std::move(finding));
  }
  return findings;
}

}  // namespace setup::app
