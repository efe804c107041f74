#include "table/table_loop.h"

#include <cerrno>

#include "copy/install_file.h"
#include "platform/code_page.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "table/variant_resolution.h"

namespace setup::table {
namespace {

using copy::Buttons;
using copy::MessageKind;
using platform::JoinPath;

// Installs the entries of one run; each handler returns false when the loop is to end.
class EntryInstaller {
 public:
  EntryInstaller(copy::TProgressForm& progress, TableRun& run)
      : progress_(progress), screen_(progress.screen()), run_(run) {}

  bool Install(const TableEntry& entry, std::string_view prepared) {
    if (!StaysInside(entry)) {
      Error("Ungültiger Eintrag in Update.tab: " + platform::Cp1252ToUtf8(prepared));
      progress_.Cancel();
      return false;
    }
    switch (entry.kind) {
      case EntryKind::PlainEntry:
        return InstallPlain(entry);
      case EntryKind::SubdirEntry:
        return InstallSubdir(entry);
      case EntryKind::ThreeColumnEntry:
        return InstallThreeColumn(entry);
      case EntryKind::None:
        break;
    }
    return true;
  }

 private:
  static std::string Below(std::string_view dir, std::string_view name) {
    return std::string(dir) + "\\" + std::string(name);
  }

  // The source must lie inside SourceDir and every target inside TargetDir.
  static bool StaysInside(const TableEntry& entry) {
    using platform::StaysInside;
    switch (entry.kind) {
      case EntryKind::PlainEntry:
        return StaysInside(entry.name);
      case EntryKind::SubdirEntry:
        return StaysInside(entry.name) && StaysInside(Below(entry.directory, entry.name));
      case EntryKind::ThreeColumnEntry:
        return StaysInside(entry.name) && StaysInside(entry.target_name) &&
               StaysInside(Below(entry.directory, entry.target_name));
      case EntryKind::None:
        break;
    }
    return true;
  }

  void Error(const std::string& text) {
    screen_.ShowMessage(MessageKind::Error, text, Buttons::Ok);
  }

  std::string Source(std::string_view name) const { return JoinPath(run_.source_dir, name); }
  std::string Target(std::string_view relative) const {
    return JoinPath(run_.target_dir, relative);
  }

  // Tests the source; a missing one is reported and cancels the installation.
  bool SourcePresent(const std::string& name) {
    if (platform::FileExists(Source(name))) return true;
    Error("Die Datei - " + name + " - fehlt");
    progress_.Cancel();
    return false;
  }

  // Installs one file and counts it, or reports that it was not installed.
  bool Copy(const std::string& name, const std::string& target) {
    if (copy::InstallFile(progress_, Source(name), target)) {
      ++run_.copied_count;
      return true;
    }
    Error("Fehler beim kopieren von " + name);
    return false;
  }

  bool NotCancelled() const { return progress_.Cancelled() != 1; }

  bool InstallPlain(const TableEntry& entry) {
    if (!SourcePresent(entry.name)) return false;
    Copy(entry.name, Target(entry.name));
    return NotCancelled();
  }

  bool InstallSubdir(const TableEntry& entry) {
    const std::string subdir = Target(entry.directory);
    // The server and Unix workstation updates make the subdirectory before testing the source.
    if (run_.mode != InstallMode::CommServer && !platform::DirectoryExists(subdir)) {
      platform::CreateDirectories(subdir);
    }
    if (!SourcePresent(entry.name)) return false;
    const bool copied = Copy(entry.name, JoinPath(subdir, entry.name));
    if (!NotCancelled()) return false;
    // The file now lives in the subdirectory; a twin directly in TargetDir is removed, but only
    // when the new file is really in place.
    const std::string twin = Target(entry.name);
    if (run_.mode != InstallMode::UnixWorkstation && copied && platform::FileExists(twin)) {
      platform::DeleteFile(twin);
    }
    return true;
  }

  bool InstallThreeColumn(const TableEntry& entry) {
    if (!SourcePresent(entry.name)) return false;
    const InstallationMarkers markers = run_.mode == InstallMode::UnixWorkstation
                                            ? InstallationMarkers{}
                                            : ReadInstallationMarkers(run_.target_dir);
    const VariantOutcome variant =
        ResolveVariant(run_.mode, entry.directory, run_.installed_edition, markers);
    if (variant.skip) return true;
    const std::string target = variant.install_to_root
                                   ? Target(entry.target_name)
                                   : Target(Below(variant.directory, entry.target_name));
    Copy(entry.name, target);
    return NotCancelled();
  }

  copy::TProgressForm& progress_;
  copy::Screen& screen_;
  TableRun& run_;
};

}  // namespace

TableOutcome ProcessUpdateTable(copy::TProgressForm& progress, TableRun& run) {
  copy::Screen& screen = progress.screen();
  const std::string table_path = JoinPath(run.source_dir, "Update.tab");
  platform::TextFileReader table;
  const bool opened = table.Open(table_path);
  run.copied_count = 0;
  if (!opened) {
    screen.ShowMessage(MessageKind::Error, "Fehler beim Öffnen Update.TAB", Buttons::Ok);
    return TableOutcome::Failed;
  }

  EntryInstaller installer(progress, run);
  try {
    std::string line;
    while (!table.AtEnd()) {
      if (!table.ReadLine(&line)) {
        // What was read of the line before the failure is still processed.
        screen.ShowMessage(MessageKind::Error, "Fehler beim Lesen Update.TAB", Buttons::Ok);
      }
      const std::string_view prepared = PrepareLine(line);
      const LineKind kind = KindOfLine(prepared);
      if (kind == LineKind::Empty || kind == LineKind::Comment) continue;
      if (kind == LineKind::MediumChange) {
        if (!table.Close()) throw platform::IoError(errno, table_path);
        screen.ShowMessage(MessageKind::Information, kInsertNextDisk, Buttons::Ok);
        if (!table.Open(table_path)) throw platform::IoError(errno, table_path);
      }
      copy::PrepareGauge(progress, JoinPath(run.source_dir, GaugeName(prepared)));
      if (kind == LineKind::MediumChange) continue;
      if (!installer.Install(ReadEntry(prepared, run.mode), prepared)) break;
    }
    if (!table.Close()) throw platform::IoError(errno, table_path);
  } catch (const platform::IoError& error) {
    // The default error report: the failure stops the run where it stands.
    screen.ShowMessage(MessageKind::Error, error.what(), Buttons::Ok);
    return TableOutcome::Failed;
  }
  return progress.Cancelled() == 1 ? TableOutcome::Cancelled : TableOutcome::Finished;
}

}  // namespace setup::table
