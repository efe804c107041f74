/*
 * Decides from marker files and the installation's edition where a three-column entry lands.
 * ReadInstallationMarkers probes the installation, and ResolveVariant works on that snapshot
 * without touching files, so a library copied in later does not show until the markers are read
 * again. The edition variants are settled first and return early; the database kinds come after,
 * in the server update only. VariantKeyword makes the same tests in the same order without
 * markers, so both must recognise the same keywords.
 */
#include "table/variant_resolution.h"

#include "platform/ascii.h"
#include "platform/paths.h"

namespace setup::table {
namespace {

// The database kinds in the order they are tested: the kind's name, which library marks it,
// and the folder its files go to when the library is there.
struct DatabaseKind {
  std::string_view name;
  // A pointer to the marker's field, so that one loop can test whichever library a kind needs.
  bool InstallationMarkers::*marker;
  std::string_view library;
  std::string_view directory;
};

// Each library serves two kinds: with ORAKX.DLL there, "Oracle" goes to 32Bit and "Orasql" to
// RAREZAZA.
constexpr DatabaseKind kDatabaseKinds[] = {
    {"Oracle", &InstallationMarkers::oracle, "32Bit\\ORAKX.DLL", "32Bit"},
    {"SQL", &InstallationMarkers::sql, "32Bit\\SQLKX.DLL", "32Bit"},
    {"Informix", &InstallationMarkers::informix, "32Bit\\INFKX.DLL", "32Bit"},
    {"Orasql", &InstallationMarkers::oracle, "32Bit\\ORAKX.DLL", "RAREZAZA"},
    {"MSSQL", &InstallationMarkers::sql, "32Bit\\SQLKX.DLL", "RAREZAZA"},
    {"Infsql", &InstallationMarkers::informix, "32Bit\\INFKX.DLL", "RAREZAZA"},
};

constexpr char kSplitMarker[] = "32Bit\\QXBASE.DLL";

}  // namespace

InstallationMarkers ReadInstallationMarkers(copy::TargetInstallation& installation,
                                            std::string_view target_dir) {
  auto marker = [&installation, target_dir](const char* file) {
    return installation.FileExists(platform::JoinPath(target_dir, file));
  };
  InstallationMarkers markers;
  markers.split = marker(kSplitMarker);
  markers.oracle = marker("32Bit\\ORAKX.DLL");
  markers.sql = marker("32Bit\\SQLKX.DLL");
  markers.informix = marker("32Bit\\INFKX.DLL");
  return markers;
}

bool NamesEditionVariant(InstallMode mode, std::string_view directory) {
  return mode != InstallMode::UnixWorkstation && (directory == "Root16" || directory == "Root32");
}

VariantOutcome ResolveVariant(InstallMode mode, std::string_view directory,
                              std::string_view edition, const InstallationMarkers& markers) {
  VariantOutcome outcome;
  outcome.directory = directory;
  if (mode == InstallMode::UnixWorkstation) return outcome;

  if (NamesEditionVariant(mode, directory)) {
    const bool root16 = directory == "Root16";
    const bool known_edition = edition == "16-Bit" || edition == "32-Bit";
    const std::string variant(directory);
    const std::string edition_text(edition);
    // Unsplit with edition "16-Bit", Root16 goes to the root and Root32 is skipped; with "32-Bit"
    // it is the reverse.
    if (!markers.split && known_edition) {
      // An installation in one piece takes the variant of its own edition into its root.
      const bool matches = (edition == "16-Bit") == root16;
      // The directory still reads "Root16" or "Root32" here, so callers have to test skip and
      // install_to_root before using it.
      outcome.install_to_root = matches;
      outcome.skip = !matches;
      outcome.reason = matches ? variant + " passt zur Edition " + edition_text +
                                     " der ungeteilten Installation: ins Installationsverzeichnis"
                               : variant + " passt nicht zur Edition " + edition_text +
                                     " der ungeteilten Installation";
    } else if (markers.split && (known_edition || edition.empty())) {
      // A split installation needs no edition to choose: the variant itself names the half. An
      // empty edition is therefore accepted, while an unknown one leaves the directory as it
      // stands.
      outcome.directory = root16 ? "16Bit" : "32Bit";
      outcome.reason = std::string("geteilte Installation (") + kSplitMarker + "): " + variant +
                       " wird " + outcome.directory;
    } else {
      outcome.reason = "Edition \"" + edition_text + "\" " +
                       (markers.split ? "der geteilten" : "der ungeteilten") +
                       " Installation: " + variant + " bleibt ein Unterverzeichnis";
    }
    return outcome;  // the variants and their replacements are never database kinds
  }

  if (mode != InstallMode::Server) return outcome;
  for (const DatabaseKind& kind : kDatabaseKinds) {
    // The names differ even without regard to case, so at most one kind matches.
    if (!platform::EqualsIgnoringAsciiCase(directory, kind.name)) continue;
    if (markers.*kind.marker) {
      outcome.directory = kind.directory;
      outcome.reason = std::string(kind.name) + ": " + std::string(kind.library) +
                       " vorhanden, daher " + outcome.directory;
    } else {
      outcome.skip = true;
      outcome.reason = std::string(kind.name) + ": " + std::string(kind.library) + " fehlt";
    }
    break;
  }
  return outcome;
}

std::optional<std::string_view> VariantKeyword(InstallMode mode, std::string_view directory) {
  if (mode == InstallMode::UnixWorkstation) return std::nullopt;
  // This view is the caller's own text and lives no longer than it; the database names below are
  // static.
  if (directory == "Root16" || directory == "Root32") return directory;
  if (mode != InstallMode::Server) return std::nullopt;
  for (const DatabaseKind& kind : kDatabaseKinds) {
    if (platform::EqualsIgnoringAsciiCase(directory, kind.name)) return kind.name;
  }
  return std::nullopt;
}

}  // namespace setup::table
