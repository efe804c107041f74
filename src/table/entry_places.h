// Where the file of a copy-table entry comes from and goes to, judged by text alone: the table
// loops refuse an entry that would reach outside the medium or the installation, and the
// medium check reports it, by this one rule.
#pragma once

#include <optional>
#include <string>

#include "table/update_table.h"

namespace setup::table {

// Where an entry's file comes from and goes to, relative to SourceDir and TargetDir, as Windows
// joins its columns.
struct EntryPlaces {
  std::string source;     // below SourceDir; below TargetDir the twin of a SubdirEntry
  std::string directory;  // SubdirEntry: its subdirectory below TargetDir
  std::string target;     // below TargetDir: the file in its directory
};

// The place of an entry that lies outside, for a refusal that names it.
enum class PlaceOutside {
  None,
  Source,                // the name, outside SourceDir
  Target,                // the directory or the file in it, outside TargetDir
  TargetInInstallation,  // a 16/32-bit variant's target name alone, outside TargetDir
};

struct JudgedPlaces {
  std::optional<EntryPlaces> places;  // nothing when a place lies outside
  PlaceOutside outside = PlaceOutside::None;
};

// Judges by text, before anything on disk is looked at, every place the entry may use in
// `mode`: the source inside SourceDir, its directory and target inside TargetDir, and for a
// 16/32-bit variant also the target in TargetDir itself. Gives the places, or the first of
// them in that order that would lie outside (see platform::RelativePathInside).
JudgedPlaces JudgePlaces(const TableEntry& entry, InstallMode mode);

// The places of JudgePlaces; nothing when one would lie outside.
inline std::optional<EntryPlaces> PlacesOf(const TableEntry& entry, InstallMode mode) {
  return JudgePlaces(entry, mode).places;
}

}  // namespace setup::table
