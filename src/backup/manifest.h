// The manifest closes a backup: for every path the update changed, what the installation held
// there before the update's first change to it (with the kept version) and what the update
// left there, each with its fingerprint, its SHA-256 where the backup took one, and its
// permission bits. It is written from the journal, by the
// run when it ends, or by the restore when the run was killed before it could.
#pragma once

#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/journal.h"
#include "backup/path_state.h"
#include "platform/run_state.h"

namespace setup::backup {

struct ManifestEntry {
  std::string path;                  // relative to the installation
  bool folder = false;               // a folder the update made
  std::vector<std::string> changes;  // what the update did to it, in order
  PathState before;                  // before the update's first change to it
  // What the update left there; nothing when the run ended before its last change to the path
  // was confirmed (it may or may not have happened).
  std::optional<PathState> after;

  bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
  std::string target;    // the installation at the time of the backup
  bool complete = true;  // false: the run was killed and the restore closed the backup
  // In the order of the update's first changes. A deque, so that a manifest of many entries
  // grows a block at a time instead of being copied whole into a buffer twice its size.
  std::deque<ManifestEntry> entries;

  bool operator==(const Manifest&) const = default;
};

// The manifest that the records of the journal `journal_path` describe, one entry per path,
// read one record at a time. Throws BackupError as ReadJournal does.
Manifest ManifestFromJournal(platform::RunState& run, const std::string& journal_path);
// The same for the journal whose bytes `in` holds, named `journal_path` in what it throws.
Manifest ManifestFromJournal(std::istream& in, const std::string& journal_path);

// Writes the manifest into `backup_dir` atomically and durably. Throws platform::IoError.
void WriteManifest(platform::RunState& run, const std::string& backup_dir,
                   const Manifest& manifest);

// The bytes WriteManifest writes, handed to `write` piece by piece.
void PrintManifest(const Manifest& manifest, const std::function<void(std::string_view)>& write);

// The manifest of `backup_dir`, or nothing when the backup has none yet. Throws BackupError
// when it cannot be read or is not a manifest.
std::optional<Manifest> ReadManifest(platform::RunState& run, const std::string& backup_dir);

// The manifest whose bytes `in` holds, named `path` in what it throws: ReadManifest without
// its file. Throws BackupError as ReadManifest does.
Manifest ParseManifest(std::istream& in, const std::string& path);

}  // namespace setup::backup
