/*
 * Judges a table entry's columns by text and returns either its relative places or the first one
 * that lies outside. The source is judged before the entry's kind, so an entry with both source
 * and target outside is reported as Source.
 */
#include "table/entry_places.h"

#include "platform/paths.h"
#include "table/variant_resolution.h"

namespace setup::table {

JudgedPlaces JudgePlaces(const TableEntry& entry, InstallMode mode) {
  using platform::RelativePathInside;
  const std::optional<std::string> source = RelativePathInside({entry.name});
  if (!source) return {std::nullopt, PlaceOutside::Source};
  switch (entry.kind) {
    case EntryKind::SubdirEntry: {
      const auto directory = RelativePathInside({entry.directory});
      const auto target = RelativePathInside({entry.directory, entry.name});
      // The directory is judged by itself too, because it is handed out as a place of its own.
      if (!directory || !target) return {std::nullopt, PlaceOutside::Target};
      return {EntryPlaces{*source, *directory, *target}};
    }
    case EntryKind::ThreeColumnEntry: {
      const auto target = RelativePathInside({entry.directory, entry.target_name});
      if (!target) return {std::nullopt, PlaceOutside::Target};
      // A 16/32-bit variant may go into TargetDir itself, under its target name alone.
      if (NamesEditionVariant(mode, entry.directory) && !RelativePathInside({entry.target_name})) {
        return {std::nullopt, PlaceOutside::TargetInInstallation};
      }
      return {EntryPlaces{*source, "", *target}};
    }
    case EntryKind::PlainEntry:
    case EntryKind::None:
      break;
  }
  // A plain entry has no target column, so its file keeps the source's relative path.
  return {EntryPlaces{*source, "", *source}};
}

}  // namespace setup::table
