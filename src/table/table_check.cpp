#include "table/table_check.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/non_regular_file.h"
#include "platform/paths.h"
#include "platform/real_path.h"
#include "platform/run_state.h"
#include "platform/text_file.h"
#include "table/entry_places.h"
#include "table/table_columns.h"
#include "table/table_reader.h"
#include "table/variant_resolution.h"

namespace setup::table {
namespace {

enum class TableRule {
  CannotOpen,
  CannotRead,
  TableTooLarge,
  LineTooLong,
  TooManyEntries,
  FindingsNotShown,
  SourceMissing,
  ControlCharacter,
  SourceOutsideMedium,
  TargetOutsideInstallation,
  IgnoredLength,
  NameIntoDirColumn,
  DirColumnMisplaced,
  TargetColumnMisplaced,
  TabInLine,
  LineFeedInLine,
  SourceOnlyIgnoringCase,
  SameTarget,
  TwinDeleted,
  MediumChangeOnLastDisk,
  LinesAfterMediumChange,
  DiskNeverRequested,
  TextAfterCtrlZ,
};

// Every rule of the table check; a new rule is a new row here and a Report() where it is found.
constexpr CheckRule<TableRule> kTableRules[] = {
    {TableRule::CannotOpen, Severity::Error, "die Tabelle fehlt oder kann nicht geöffnet werden"},
    {TableRule::CannotRead, Severity::Error,
     "Lesefehler: die Tabelle kann ab hier nicht gelesen werden"},
    {TableRule::TableTooLarge, Severity::Error,
     "die Tabelle ist größer als %1 und wird nicht gelesen"},
    {TableRule::LineTooLong, Severity::Error,
     "die Zeile ist länger als %1: die Tabelle kann ab hier nicht gelesen werden"},
    {TableRule::TooManyEntries, Severity::Error,
     "mehr als %1 Einträge: das Update bricht hier ab, und der Rest wird nicht geprüft"},
    {TableRule::FindingsNotShown, Severity::Warning, "%1 weitere Befunde werden nicht gezeigt"},
    {TableRule::SourceMissing, Severity::Error, "die Datei „%1“ fehlt auf dem Medium"},
    {TableRule::ControlCharacter, Severity::Error,
     "der Eintrag enthält ein Steuerzeichen (Code %1) und wird abgelehnt"},
    {TableRule::SourceOutsideMedium, Severity::Error,
     "die Quelle „%1“ liegt außerhalb des Mediums"},
    {TableRule::TargetOutsideInstallation, Severity::Error,
     "das Ziel „%1“ liegt außerhalb der Installation"},
    {TableRule::IgnoredLength, Severity::Warning, "eine Zeile mit %1 Zeichen kopiert %2 nichts"},
    {TableRule::NameIntoDirColumn, Severity::Warning,
     "der Name reicht über Spalte 39 hinaus in die Verzeichnisspalte"},
    {TableRule::DirColumnMisplaced, Severity::Warning,
     "das Verzeichnis beginnt in Spalte %1 statt in Spalte 40"},
    {TableRule::TargetColumnMisplaced, Severity::Warning,
     "der Zielname beginnt in Spalte %1 statt in Spalte 100"},
    {TableRule::TabInLine, Severity::Warning,
     "Tabulator in Spalte %1: er zählt als eine einzige Spalte"},
    {TableRule::LineFeedInLine, Severity::Warning,
     "Zeilenvorschub ohne Wagenrücklauf: die Zeile geht bis zum nächsten Wagenrücklauf weiter"},
    {TableRule::SourceOnlyIgnoringCase, Severity::Warning,
     "die Datei „%1“ wird nur ohne Beachtung der Groß-/Kleinschreibung gefunden: „%2“"},
    {TableRule::SameTarget, Severity::Warning,
     "dasselbe Ziel „%1“ wie %2: diese Zeile überschreibt die frühere"},
    {TableRule::TwinDeleted, Severity::Warning,
     "nach dem Kopieren löscht diese Zeile „%1“, das %2 installiert hat"},
    {TableRule::MediumChangeOnLastDisk, Severity::Warning,
     "Diskettenwechsel auf der letzten Diskette: es folgt keine weitere"},
    {TableRule::LinesAfterMediumChange, Severity::Warning,
     "Zeilen nach dem Diskettenwechsel werden nie gelesen"},
    {TableRule::DiskNeverRequested, Severity::Warning,
     "die Diskette wird nie angefordert: die Tabelle der vorigen endet ohne FLOPPYWECHSEL"},
    {TableRule::TextAfterCtrlZ, Severity::Warning, "Text nach Strg+Z wird nicht gelesen"},
};

constexpr char kCtrlZ = 0x1A;

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// True iff `real_path` lies in the folder whose real path, with a delimiter at the end, is
// `real_folder`.
bool LiesWithin(std::string_view real_path, std::string_view real_folder) {
  return !real_path.empty() && !real_folder.empty() &&
         real_path.substr(0, real_folder.size()) == real_folder;
}

// The real path of `path` (every link followed), or "" when it has none.
std::string RealPathOrEmpty(platform::Env& env, const std::string& path) {
  return platform::RealPath(env, path).value_or(std::string());
}

// Whether the character in `column` of `line` is blank.
bool BlankAt(std::string_view line, std::size_t column) { return Blank(line[ByteOffset(column)]); }

// The column of the first non-blank character of `line` in columns from..to (both included),
// or 0 when there is none.
std::size_t FirstText(std::string_view line, std::size_t from, std::size_t to) {
  for (std::size_t column = from; column <= to && column <= line.size(); ++column) {
    if (!BlankAt(line, column)) return column;
  }
  return 0;
}

// The column where the word that covers `column` begins, looking back no further than `floor`.
std::size_t WordStart(std::string_view line, std::size_t column, std::size_t floor) {
  while (column > floor && !BlankAt(line, column - 1)) --column;
  return column;
}

const char* InMode(InstallMode mode) {
  switch (mode) {
    case InstallMode::Server:
      return "im Serverupdate";
    case InstallMode::UnixWorkstation:
      return "im Update der Unix Workstation";
    case InstallMode::CommServer:
      return "im Update des Kommunikations-Servers";
  }
  return "";
}

std::string Below(std::string_view dir, std::string_view name) {
  return std::string(dir) + "\\" + std::string(name);
}

class TableChecker {
 public:
  TableChecker(platform::RunState& run, InstallMode mode, const std::vector<CheckedDisk>& disks)
      : run_(run), mode_(mode), disks_(disks), table_(run) {}

  std::vector<Finding> Run() {
    for (std::size_t i = 0; i < disks_.size() && table_.entries() <= platform::kMaxTableEntries;
         ++i) {
      CheckDisk(i);
    }
    // Findings that are only known later (text after Ctrl-Z) go to their line.
    std::stable_sort(found_.begin(), found_.end(), [](const Located& a, const Located& b) {
      return a.disk != b.disk ? a.disk < b.disk : a.finding.line < b.finding.line;
    });
    std::vector<Finding> findings;
    for (Located& located : found_) findings.push_back(std::move(located.finding));
    if (not_shown_ > 0) {
      Finding& rest = findings.emplace_back(MakeFinding(kTableRules, TableRule::FindingsNotShown,
                                                        disks_.back().table_shown, 0,
                                                        {std::to_string(not_shown_)}));
      if (not_shown_error_) rest.severity = Severity::Error;
    }
    return findings;
  }

 private:
  struct Located {
    std::size_t disk;
    Finding finding;
  };

  // Where an entry puts its file, in a form that compares across entries: the variant keyword
  // (if any) and the path below the installation or the keyword's folder.
  struct TargetKey {
    std::string keyword;
    std::string path;
  };
  // The first entry of a target. Only a digest of the target is kept, so that a table of many
  // entries costs the check a few bytes for each.
  struct SeenTarget {
    std::size_t disk;
    int line;
  };

  void Report(TableRule rule, std::size_t disk, int line,
              const std::vector<std::string>& args = {}) {
    Finding finding = MakeFinding(kTableRules, rule, disks_[disk].table_shown, line, args);
    // A table of many faulty lines would otherwise hold a finding for each. A finding that
    // ends the reading of a table comes once a table and is always kept.
    const bool ends_reading = rule == TableRule::CannotOpen || rule == TableRule::CannotRead ||
                              rule == TableRule::TableTooLarge || rule == TableRule::LineTooLong ||
                              rule == TableRule::TooManyEntries;
    if (found_.size() >= platform::kMaxFindings && !ends_reading) {
      ++not_shown_;
      not_shown_error_ |= finding.severity == Severity::Error;
      return;
    }
    found_.push_back({disk, std::move(finding)});
  }

  void CheckDisk(std::size_t disk) {
    const bool last = disk + 1 == disks_.size();
    if (!table_.Open(disks_[disk].directory)) {
      if (errno == EFBIG) {
        Report(TableRule::TableTooLarge, disk, 0, {platform::LimitText(kTableLimits.file_bytes)});
      } else {
        Report(TableRule::CannotOpen, disk, 0);
      }
      return;
    }
    bool medium_change = false;
    try {
      TableLine line;
      while (!table_.AtEnd()) {
        if (!table_.Read(&line)) {
          Report(TableRule::CannotRead, disk, line.number);
          break;
        }
        if (line.kind == LineKind::Empty || line.kind == LineKind::Comment) continue;
        // The run goes on with the next disk's table; the rest of this one is never read.
        if (medium_change) {
          Report(TableRule::LinesAfterMediumChange, disk, line.number);
          break;
        }
        if (line.kind == LineKind::MediumChange) {
          medium_change = true;
          if (last) Report(TableRule::MediumChangeOnLastDisk, disk, line.number);
          continue;
        }
        if (!table_.CountEntry()) {
          Report(TableRule::TooManyEntries, disk, line.number,
                 {std::to_string(platform::kMaxTableEntries)});
          break;
        }
        CheckEntryLine(disk, line.number, line.prepared);
      }
    } catch (const platform::InputTooLarge& error) {
      if (error.line() > 0) {
        Report(TableRule::LineTooLong, disk, static_cast<int>(error.line()),
               {platform::LimitText(kTableLimits.line_bytes)});
      } else {
        Report(TableRule::TableTooLarge, disk, 0, {platform::LimitText(kTableLimits.file_bytes)});
      }
    } catch (const platform::IoError&) {
      Report(TableRule::CannotRead, disk, table_.next_number());
    }
    table_.Close();
    CheckTextAfterCtrlZ(disk, table_.table_path());
    if (!medium_change && !last) Report(TableRule::DiskNeverRequested, disk + 1, 0);
  }

  void CheckEntryLine(std::size_t disk, int number, std::string_view prepared) {
    if (prepared.find('\n') != std::string_view::npos) {
      Report(TableRule::LineFeedInLine, disk, number);
    }
    if (const std::size_t tab = prepared.find('\t'); tab != std::string_view::npos) {
      Report(TableRule::TabInLine, disk, number, {std::to_string(tab + 1)});
    }
    const EntryKind kind = KindOfEntry(prepared.size(), mode_);
    if (kind == EntryKind::None) {
      Report(TableRule::IgnoredLength, disk, number,
             {std::to_string(prepared.size()), InMode(mode_)});
      return;
    }
    CheckColumns(disk, number, prepared, kind);
    const TableEntry entry = ReadEntry(prepared, mode_);
    // The run refuses an entry that would reach outside before it looks for the source.
    if (const char control = FirstControl(entry)) {
      Report(TableRule::ControlCharacter, disk, number,
             {std::to_string(static_cast<unsigned char>(control))});
      return;
    }
    const JudgedPlaces judged = JudgePlaces(entry, mode_);
    switch (judged.outside) {
      case PlaceOutside::None:
        break;
      case PlaceOutside::Source:
        Report(TableRule::SourceOutsideMedium, disk, number, {Visible(entry.name)});
        return;
      case PlaceOutside::Target:
        Report(TableRule::TargetOutsideInstallation, disk, number, {Visible(TargetText(entry))});
        return;
      case PlaceOutside::TargetInInstallation:
        Report(TableRule::TargetOutsideInstallation, disk, number, {Visible(entry.target_name)});
        return;
    }
    CheckSource(disk, number, entry.name, judged.places->source);
    CheckTargets(disk, number, entry, *judged.places);
  }

  // The first byte below 0x20 in a column of `entry`, or 0 when there is none. No Windows name
  // holds one, and the run refuses the entry.
  static char FirstControl(const TableEntry& entry) {
    for (const std::string* column : {&entry.name, &entry.directory, &entry.target_name}) {
      for (char c : *column) {
        if (static_cast<unsigned char>(c) < 0x20) return c;
      }
    }
    return 0;
  }

  // Where `entry` puts its file, as the table writes it: its directory and its name.
  static std::string TargetText(const TableEntry& entry) {
    switch (entry.kind) {
      case EntryKind::SubdirEntry:
        return Below(entry.directory, entry.name);
      case EntryKind::ThreeColumnEntry:
        return entry.directory.empty() ? entry.target_name
                                       : Below(entry.directory, entry.target_name);
      case EntryKind::PlainEntry:
      case EntryKind::None:
        break;
    }
    return entry.name;
  }

  // Whether the directory and target columns start where they belong. A word that covers the
  // border of a column is either a value that runs on into the next column or the next
  // column's value started too early, told apart by whether text stands before it.
  void CheckColumns(std::size_t disk, int number, std::string_view line, EntryKind kind) {
    // A plain entry has no columns: the whole line is the name.
    if (kind != EntryKind::SubdirEntry && kind != EntryKind::ThreeColumnEntry) return;
    std::size_t target_start = kTargetColumn;
    if (kind == EntryKind::ThreeColumnEntry) {
      const std::size_t before = kTargetColumn - 1;
      if (!BlankAt(line, before) && !BlankAt(line, kTargetColumn)) {
        const std::size_t start = WordStart(line, before, kDirColumn);
        // A word from the DirColumn's start on is the directory itself running long; nothing
        // says where the target name would begin.
        if (start > kDirColumn) {
          Report(TableRule::TargetColumnMisplaced, disk, number, {std::to_string(start)});
          target_start = start;
        }
      } else if (const std::size_t start = FirstText(line, kTargetColumn, line.size());
                 start > kTargetColumn) {
        Report(TableRule::TargetColumnMisplaced, disk, number, {std::to_string(start)});
      }
    }

    const std::size_t before = kDirColumn - 1;
    if (!BlankAt(line, before) && !BlankAt(line, kDirColumn)) {
      const std::size_t start = WordStart(line, before, 1);
      if (FirstText(line, 1, start - 1) != 0) {
        Report(TableRule::DirColumnMisplaced, disk, number, {std::to_string(start)});
      } else {
        Report(TableRule::NameIntoDirColumn, disk, number);
      }
    } else if (const std::size_t start = FirstText(line, kDirColumn, target_start - 1);
               start > kDirColumn) {
      Report(TableRule::DirColumnMisplaced, disk, number, {std::to_string(start)});
    }
  }

  // The source as the run looks for it: `relative` below the disk, found without regard to
  // case; `name` is how the table spells it.
  void CheckSource(std::size_t disk, int number, const std::string& name,
                   const std::string& relative) {
    const std::string& directory = disks_[disk].directory;
    const std::string source = platform::JoinPath(directory, relative);
    if (!platform::FileExists(run_, source)) {
      Report(TableRule::SourceMissing, disk, number, {Visible(name)});
      return;
    }
    const platform::ResolvedPath resolved = platform::LookUpPath(run_, source);
    std::string found = resolved.path;
    const DiskFolder& folder = FolderOfDisk(disk);
    if (!LiesWithin(RealPathOf(resolved), folder.real)) {
      // The name stays inside by its text, but a link on the way leads off the medium.
      Report(TableRule::SourceOutsideMedium, disk, number, {Visible(name)});
    } else if (!platform::FileExistsAsSpelled(run_, source)) {
      if (found.rfind(folder.resolved, 0) == 0) found.erase(0, folder.resolved.size());
      Report(TableRule::SourceOnlyIgnoringCase, disk, number, {Visible(name), Visible(found)});
    }
  }

  // The real path of a source that the lookup found: its folder's real path, worked out once
  // per folder, and its name, unless the name itself is a link (or of a kind the folder
  // listing did not give), which is followed on its own.
  std::string RealPathOf(const platform::ResolvedPath& resolved) {
    if (resolved.type != DT_REG) return RealPathOrEmpty(run_.env, resolved.path);
    if (resolved.path.find('/') == std::string::npos)
      return RealPathOrEmpty(run_.env, resolved.path);
    const std::string folder = platform::FolderOf(resolved.path);
    auto known = real_folders_.find(folder);
    if (known == real_folders_.end())
      known = real_folders_.emplace(folder, RealPathOrEmpty(run_.env, folder)).first;
    if (known->second.empty()) return "";
    return platform::AppendName(known->second, platform::NameOf(resolved.path));
  }

  // A disk's folder, each with a delimiter at the end: as the lookup finds it, and with every
  // link followed ("" when it has no real path). Worked out once per disk.
  struct DiskFolder {
    std::string resolved;
    std::string real;
  };
  const DiskFolder& FolderOfDisk(std::size_t disk) {
    if (folders_.size() <= disk) folders_.resize(disk + 1);
    std::optional<DiskFolder>& folder = folders_[disk];
    if (!folder) {
      const std::string& directory = disks_[disk].directory;
      folder.emplace();
      folder->resolved = platform::JoinPath(platform::ResolvePath(run_, directory), "");
      const std::string real = RealPathOrEmpty(run_.env, directory);
      if (!real.empty()) folder->real = platform::JoinPath(real, "");
    }
    return *folder;
  }

  // A variant is judged by its keyword and target, since the installation decides where its
  // file goes; any other entry by where its file goes.
  TargetKey KeyOf(const TableEntry& entry, const EntryPlaces& places) const {
    if (entry.kind == EntryKind::ThreeColumnEntry) {
      if (const auto keyword = VariantKeyword(mode_, entry.directory)) {
        return {std::string(*keyword), places.target};
      }
    }
    return {"", places.target};
  }

  // The entry seen before whose file lands where `key` says, if any.
  const SeenTarget* Seen(const TargetKey& key) const {
    const auto seen = targets_.find(Digest(key));
    return seen == targets_.end() ? nullptr : &seen->second;
  }

  // Equal for two keys of the same keyword whose paths are equal but for case
  // (platform::NamesEqualIgnoringCase); two other keys share it only by a chance of 2^-64.
  static std::size_t Digest(const TargetKey& key) {
    return std::hash<std::string>{}(key.keyword + '\0' + platform::FoldedName(key.path));
  }

  // How a finding on `disk` refers to the line of an earlier entry.
  std::string Where(std::size_t disk, const SeenTarget& seen) const {
    if (seen.disk == disk) return "Zeile " + std::to_string(seen.line);
    return disks_[seen.disk].table_shown + ":" + std::to_string(seen.line);
  }

  // Two entries whose files always land on the same place: the later one overwrites the
  // earlier one in every installation. Entries with different variant keywords may or may not
  // meet, depending on the installation, and are not compared. A subdirectory entry of the
  // server and communications-server updates afterwards deletes the file of its name directly
  // in the installation, which an earlier entry may have put there.
  void CheckTargets(std::size_t disk, int number, const TableEntry& entry,
                    const EntryPlaces& places) {
    TargetKey key = KeyOf(entry, places);
    if (const SeenTarget* seen = Seen(key)) {
      Report(TableRule::SameTarget, disk, number, {Visible(TargetText(entry)), Where(disk, *seen)});
    } else {
      targets_.emplace(Digest(key), SeenTarget{disk, number});
    }
    // The twin is the source's place directly in the installation, unless that is the target.
    if (entry.kind == EntryKind::SubdirEntry && mode_ != InstallMode::UnixWorkstation &&
        places.target != places.source) {
      if (const SeenTarget* seen = Seen({"", places.source})) {
        Report(TableRule::TwinDeleted, disk, number, {Visible(entry.name), Where(disk, *seen)});
      }
    }
  }

  // The reader stops at the first Ctrl-Z; whatever text follows it is lost. The table is read
  // a block at a time, to the limit the reader holds it to.
  void CheckTextAfterCtrlZ(std::size_t disk, const std::string& path) {
    const platform::UniqueFd fd =
        platform::OpenUnlessNonRegular(run_, platform::ResolvePath(run_, path), O_RDONLY);
    if (!fd.valid()) return;
    long carriage_returns = 0;  // before the mark: lines end at a carriage return
    bool marked = false;
    std::size_t read_bytes = 0;
    char buffer[65536];
    while (read_bytes <= kTableLimits.file_bytes) {
      const ssize_t n = run_.env.Read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      read_bytes += static_cast<std::size_t>(n);
      std::string_view block(buffer, static_cast<std::size_t>(n));
      if (!marked) {
        const std::size_t mark = block.find(kCtrlZ);
        carriage_returns += std::count(
            block.begin(), block.begin() + static_cast<long>(std::min(mark, block.size())), '\r');
        if (mark == std::string_view::npos) continue;
        marked = true;
        block.remove_prefix(mark);
      }
      if (std::any_of(block.begin(), block.end(),
                      [](char c) { return !Blank(c) && c != kCtrlZ; })) {
        Report(TableRule::TextAfterCtrlZ, disk, static_cast<int>(1 + carriage_returns));
        return;
      }
    }
  }

  platform::RunState& run_;
  InstallMode mode_;
  const std::vector<CheckedDisk>& disks_;
  TableReader table_;  // of one disk after another
  std::vector<Located> found_;
  std::size_t not_shown_ = 0;                                  // findings beyond kMaxFindings
  bool not_shown_error_ = false;                               // one of them an error
  std::unordered_map<std::size_t, SeenTarget> targets_;        // by Digest of the target
  std::vector<std::optional<DiskFolder>> folders_;             // by disk, once worked out
  std::unordered_map<std::string, std::string> real_folders_;  // for RealPathOf
};

}  // namespace

std::vector<Finding> CheckUpdateTables(platform::RunState& run, InstallMode mode,
                                       const std::vector<CheckedDisk>& disks) {
  return TableChecker(run, mode, disks).Run();
}

}  // namespace setup::table
