#include "table/table_loop.h"

#include <cerrno>
#include <optional>

#include "copy/install_file.h"
#include "platform/code_page.h"
#include "platform/folder_index.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "table/entry_places.h"
#include "table/table_reader.h"
#include "table/variant_resolution.h"

namespace setup::table {
namespace {

using copy::Buttons;
using copy::MessageKind;
using platform::JoinPath;

// The file whose size the gauge is prepared with for a line: SourceDir + "\" + its gauge name,
// joined as the entries are. A name that leaves SourceDir names no file of the medium; the
// gauge is then prepared with SourceDir itself, a folder, as for a name that has no file.
std::string GaugePath(const TableRun& run, std::string_view prepared) {
  const std::optional<std::string> name = platform::RelativePathInside({GaugeName(prepared)});
  return name ? JoinPath(run.source_dir, *name) : run.source_dir;
}

// Installs the entries of one run; each handler returns false when the loop is to end.
class EntryInstaller {
 public:
  EntryInstaller(copy::TProgressForm& progress, copy::TargetInstallation& installation,
                 TableRun& run)
      : progress_(progress), screen_(progress.screen()), installation_(installation), run_(run) {}

  bool Install(const TableEntry& entry, std::string_view prepared) {
    if (entry.kind == EntryKind::None) {
      installation_.Skipped(GaugePath(run_, prepared), "eine Zeile der Länge " +
                                                           std::to_string(prepared.size()) +
                                                           " ist in diesem Modus kein Eintrag");
      return true;
    }
    const std::optional<EntryPlaces> places = PlacesOf(entry, run_.mode);
    if (!places) return Refuse(prepared);
    switch (entry.kind) {
      case EntryKind::PlainEntry:
        return InstallPlain(entry, *places);
      case EntryKind::SubdirEntry:
        return InstallSubdir(entry, *places);
      case EntryKind::ThreeColumnEntry:
        return InstallThreeColumn(entry, *places, prepared);
      case EntryKind::None:
        break;
    }
    return true;
  }

 private:
  // An entry that would reach outside SourceDir or TargetDir ends the installation like a
  // missing source, before anything is created for it.
  bool Refuse(std::string_view prepared) {
    return Stop("Ungültiger Eintrag in Update.tab: " + platform::Cp1252ToUtf8(prepared));
  }

  void Error(const std::string& text) {
    screen_.ShowMessage(MessageKind::Error, text, Buttons::Ok);
  }

  // Reports why the installation cannot go on and cancels it; returns false to end the loop.
  bool Stop(const std::string& text) {
    Error(text);
    progress_.Cancel();
    installation_.Stopped(text);
    return false;
  }

  std::string Source(std::string_view relative) const {
    return JoinPath(run_.source_dir, relative);
  }
  std::string Target(std::string_view relative) const {
    return JoinPath(run_.target_dir, relative);
  }

  // Tests the source; a missing one is reported (by its name as the table spells it) and
  // cancels the installation.
  bool SourcePresent(const std::string& name, const EntryPlaces& places) {
    return platform::FileExists(installation_.Run(), Source(places.source)) ||
           Stop("Die Datei - " + name + " - fehlt");
  }

  // Installs one file and counts it, or reports that it was not installed.
  bool Copy(const std::string& name, const EntryPlaces& places, const std::string& target) {
    if (copy::InstallFile(progress_, installation_, Source(places.source), target)) {
      ++run_.copied_count;
      return true;
    }
    Error("Fehler beim kopieren von " + name);
    return false;
  }

  // True iff the installation goes on after a copy; a cancellation ends it.
  bool NotCancelled() {
    if (progress_.Cancelled() != 1) return true;
    installation_.Stopped("Die Installation wird abgebrochen");
    return false;
  }

  bool InstallPlain(const TableEntry& entry, const EntryPlaces& places) {
    if (!SourcePresent(entry.name, places)) return false;
    Copy(entry.name, places, Target(places.target));
    return NotCancelled();
  }

  bool InstallSubdir(const TableEntry& entry, const EntryPlaces& places) {
    const std::string subdir = Target(places.directory);
    // The server and Unix workstation updates make the subdirectory before testing the source.
    if (run_.mode != InstallMode::CommServer && !installation_.DirectoryExists(subdir)) {
      installation_.MakeFolder(subdir);
    }
    if (!SourcePresent(entry.name, places)) return false;
    const bool copied = Copy(entry.name, places, Target(places.target));
    if (!NotCancelled()) return false;
    // The file now lives in the subdirectory; a twin directly in TargetDir is removed, but only
    // when the new file is really in place and is not itself that twin (a directory such as
    // ".\" that names TargetDir).
    const bool has_twin = places.target != places.source;
    const std::string twin = Target(places.source);
    if (run_.mode != InstallMode::UnixWorkstation && copied && has_twin &&
        installation_.FileExists(twin)) {
      installation_.Explain("Doppel von " + places.target + " im Installationsverzeichnis");
      // A twin left in place would be found before the new file: a deletion that fails stops
      // the run, as a file that cannot be written does. One that someone else removed
      // meanwhile is gone all the same.
      if (const platform::Result deleted = installation_.DeleteFile(twin);
          !deleted && deleted.error() != ENOENT) {
        throw platform::IoError(deleted.error(), twin);
      }
    }
    return true;
  }

  bool InstallThreeColumn(const TableEntry& entry, const EntryPlaces& places,
                          std::string_view prepared) {
    if (!SourcePresent(entry.name, places)) return false;
    const InstallationMarkers markers =
        run_.mode == InstallMode::UnixWorkstation
            ? InstallationMarkers{}
            : ReadInstallationMarkers(installation_, run_.target_dir);
    const VariantOutcome variant =
        ResolveVariant(run_.mode, entry.directory, run_.installed_edition, markers);
    if (variant.skip) {
      installation_.Skipped(Source(places.source), variant.reason);
      return true;
    }
    // PlacesOf judged these already: a variant's folder replaces its keyword name for name.
    const std::optional<std::string> target =
        variant.install_to_root
            ? platform::RelativePathInside({entry.target_name})
            : platform::RelativePathInside({variant.directory, entry.target_name});
    if (!target) return Refuse(prepared);
    if (!variant.reason.empty()) installation_.Explain(variant.reason);
    Copy(entry.name, places, Target(*target));
    return NotCancelled();
  }

  copy::TProgressForm& progress_;
  copy::Screen& screen_;
  copy::TargetInstallation& installation_;
  TableRun& run_;
};

// The table loop itself.
TableOutcome ProcessLines(copy::TProgressForm& progress, copy::TargetInstallation& installation,
                          TableRun& run) {
  copy::Screen& screen = progress.screen();
  platform::RunState& files_run = installation.Run();
  TableReader table(files_run);
  const bool opened = table.Open(run.source_dir);
  run.copied_count = 0;
  if (!opened) {
    const std::string message =
        errno == EFBIG ? platform::InputTooLarge::File(table.path(), kTableLimits.file_bytes).what()
                       : "Fehler beim Öffnen Update.TAB";
    screen.ShowMessage(MessageKind::Error, message, Buttons::Ok);
    installation.Stopped(message);
    return TableOutcome::Failed;
  }

  EntryInstaller installer(progress, installation, run);
  try {
    TableLine line;
    while (!table.AtEnd()) {
      installation.AtLine(table.next_number());
      if (!table.Read(&line)) {
        // What was read of the line before the failure is still processed.
        screen.ShowMessage(MessageKind::Error, "Fehler beim Lesen Update.TAB", Buttons::Ok);
      }
      if (line.kind == LineKind::Empty || line.kind == LineKind::Comment) continue;
      if (line.kind == LineKind::MediumChange) {
        if (!table.Close()) throw platform::IoError(errno, table.table_path());
        screen.ShowMessage(MessageKind::Information, kInsertNextDisk, Buttons::Ok);
        const std::optional<std::string> next_disk = screen.NextDisk(run.source_dir);
        if (!next_disk) {
          // Reading the same disk again would only copy it again, without end.
          progress.Cancel();
          installation.Stopped("keine weitere Diskette");
          return TableOutcome::Cancelled;
        }
        // Another disk: the same folders may now hold other names.
        platform::ForgetIndexedFolders(files_run);
        run.source_dir = *next_disk;
        installation.MediumChanged(run.source_dir);
        if (!table.Open(run.source_dir)) {
          if (errno == EFBIG)
            throw platform::InputTooLarge::File(table.path(), kTableLimits.file_bytes);
          throw platform::IoError(errno, table.table_path());
        }
      }
      if (line.kind == LineKind::Entry && !table.CountEntry()) {
        throw platform::InputTooLarge::Entries(table.path(), line.number,
                                               platform::kMaxTableEntries);
      }
      // The gauge of the medium-change line is prepared on the next disk.
      copy::PrepareGauge(files_run, progress, GaugePath(run, line.prepared));
      if (line.kind == LineKind::MediumChange) continue;
      if (!installer.Install(ReadEntry(line.prepared, run.mode), line.prepared)) break;
    }
    installation.AtLine(0);
    if (!table.Close()) throw platform::IoError(errno, table.table_path());
  } catch (const platform::IoError& error) {
    // The default error report: the failure stops the run where it stands.
    screen.ShowMessage(MessageKind::Error, error.what(), Buttons::Ok);
    installation.Stopped(error.what());
    return TableOutcome::Failed;
  }
  return progress.Cancelled() == 1 ? TableOutcome::Cancelled : TableOutcome::Finished;
}

}  // namespace

TableOutcome ProcessUpdateTable(copy::TProgressForm& progress,
                                copy::TargetInstallation& installation, TableRun& run) {
  // The installation decides how the table's changes are carried out; every one of them has
  // taken effect once the scope is finished.
  copy::Screen& screen = progress.screen();
  const std::unique_ptr<copy::TableScope> scope = installation.OpenTableScope();
  const TableOutcome outcome = ProcessLines(progress, installation, run);
  if (outcome == TableOutcome::Failed) return outcome;
  try {
    scope->Finish();
  } catch (const platform::IoError& error) {
    screen.ShowMessage(MessageKind::Error, error.what(), Buttons::Ok);
    return TableOutcome::Failed;
  }
  return outcome;
}

}  // namespace setup::table
