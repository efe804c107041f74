// Where a three-column entry of the copy table goes: the 16/32-bit variants "Root16" and
// "Root32", and the database kinds, resolved against the installation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "copy/target_installation.h"
#include "table/update_table.h"

namespace setup::table {

// The marker files of an installation that the resolution looks at, all in its 32Bit folder.
struct InstallationMarkers {
  bool split = false;     // QXBASE.DLL: the installation has 16-bit and 32-bit parts
  bool oracle = false;    // ORAKX.DLL
  bool sql = false;       // SQLKX.DLL
  bool informix = false;  // INFKX.DLL
};

// Tests the marker files below `target_dir` in `installation` (files only; a folder of that name
// does not count).
InstallationMarkers ReadInstallationMarkers(copy::TargetInstallation& installation,
                                            std::string_view target_dir);

struct VariantOutcome {
  bool skip = false;             // the entry copies nothing and shows nothing
  bool install_to_root = false;  // InstallToRoot: the file goes into TargetDir itself
  std::string directory;         // otherwise the subdirectory of TargetDir it goes into
  // Why, when the installation decided it (its edition, its layout, a library it holds or
  // lacks); empty when the directory was taken as it stands.
  std::string reason;
};

// True iff `directory` names a 16/32-bit variant ("Root16" or "Root32", exact case) in `mode`:
// only such an entry may be installed into TargetDir itself (InstallToRoot).
bool NamesEditionVariant(InstallMode mode, std::string_view directory);

// Resolves the DirColumn `directory` of a three-column entry in `mode`, with the installation's
// edition (InstalledEdition). The server update resolves "Root16"/"Root32" (exact case) and the
// database kinds (any case); the communications-server update only "Root16"/"Root32"; the Unix
// workstation update nothing. Any other directory comes back unchanged.
VariantOutcome ResolveVariant(InstallMode mode, std::string_view directory,
                              std::string_view edition, const InstallationMarkers& markers);

// The variant keyword that the DirColumn `directory` of a three-column entry is in `mode`,
// spelled as ResolveVariant knows it ("Root16", "Oracle", ...), or nothing when it is an
// ordinary subdirectory name there. Two entries with the same keyword and target name land
// on the same place, or are both skipped, in every installation.
std::optional<std::string_view> VariantKeyword(InstallMode mode, std::string_view directory);

}  // namespace setup::table
