#include "backup/manifest.h"

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "backup/durable.h"
#include "backup/file_read_buffer.h"
#include "backup/json_state.h"
#include "platform/env.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"

namespace setup::backup {

namespace {

// Refuses a backup of more paths or changes than a restore holds (input_limits.h).
void HoldToLimits(const std::string& path, std::size_t paths, std::size_t changes) {
  if (paths > platform::kMaxBackupPaths) {
    throw BackupError(EFBIG, path,
                      path + " wird nicht gelesen: die Sicherung hält mehr als " +
                          std::to_string(platform::kMaxBackupPaths) + " Pfade");
  }
  if (changes > platform::kMaxBackupChanges) {
    throw BackupError(EFBIG, path,
                      path + " wird nicht gelesen: die Sicherung hält mehr als " +
                          std::to_string(platform::kMaxBackupChanges) + " Änderungen");
  }
}

}  // namespace

namespace {

// The manifest of the records `read` hands to the function it is given.
Manifest ManifestFromRecords(
    const std::string& journal_path,
    const std::function<void(const std::function<void(JournalRecord&&)>&)>& read) {
  Manifest manifest;
  std::unordered_map<std::string, std::size_t> index;  // path -> entry
  std::size_t changes = 0;
  read([&](JournalRecord&& record) {
    if (record.type == JournalRecord::Type::Header) {
      manifest.target = std::move(record.target);
      return;
    }
    HoldToLimits(journal_path, index.size() + 1,
                 changes + (record.type == JournalRecord::Type::Change ? 1 : 0));
    auto [it, added] = index.try_emplace(record.path, manifest.entries.size());
    if (added) {
      ManifestEntry entry;
      entry.path = record.path;
      // The first change of a path always says what was there; without it nothing is known,
      // and a restore leaves the path alone.
      if (record.before) {
        entry.before = std::move(*record.before);
      } else {
        entry.before.kind = PathState::Kind::Other;
      }
      manifest.entries.push_back(std::move(entry));
    }
    ManifestEntry& entry = manifest.entries[it->second];
    if (record.type == JournalRecord::Type::Change) {
      ++changes;
      if (record.change == "folder") entry.folder = true;
      entry.changes.push_back(std::move(record.change));
      entry.after.reset();  // until the change is confirmed
    } else {
      entry.after = std::move(record.after);
    }
  });
  return manifest;
}

}  // namespace

Manifest ManifestFromJournal(platform::RunState& run, const std::string& journal_path) {
  return ManifestFromRecords(journal_path, [&run, &journal_path](const auto& each) {
    ReadJournal(run, journal_path, each);
  });
}

Manifest ManifestFromJournal(std::istream& in, const std::string& journal_path) {
  return ManifestFromRecords(journal_path, [&in, &journal_path](const auto& each) {
    ParseJournal(in, journal_path, each);
  });
}

namespace {

nlohmann::json EntryToJson(const ManifestEntry& entry) {
  nlohmann::json json;
  PutPath(json, "path", entry.path);
  json["kind"] = entry.folder ? "folder" : "file";
  json["changes"] = entry.changes;
  json["before"] = StateToJson(entry.before);
  json["after"] = entry.after ? StateToJson(*entry.after) : nlohmann::json();
  return json;
}

ManifestEntry EntryFromJson(const nlohmann::json& item) {
  ManifestEntry entry;
  entry.path = GetPath(item, "path");
  entry.folder = item.at("kind").get<std::string>() == "folder";
  entry.changes = item.at("changes").get<std::vector<std::string>>();
  entry.before = StateFromJson(item.at("before"));
  if (!item.at("after").is_null()) entry.after = StateFromJson(item.at("after"));
  return entry;
}

// The members of `object` as they stand in a manifest's top level, each on a line of its own
// after `separator`.
void WriteMembers(const nlohmann::json& object, const char* separator,
                  const std::function<void(std::string_view)>& write) {
  for (const auto& [key, value] : object.items()) {
    write(separator);
    write(" " + nlohmann::json(key).dump() + ": " + value.dump());
    separator = ",\n";
  }
}

// Reads `in` through to its end, refusing a line longer than kMaxLineBytes: the manifest is
// written a member to a line, so no line of one is longer than a path and its name in hex, and
// no string of one that passes is held longer than that. Rewinds `in` for the parse. Throws
// platform::IoError when reading fails.
void RefuseLongLines(std::streambuf& in, const std::string& path) {
  using Traits = std::streambuf::traits_type;
  std::size_t length = 0;
  long number = 1;
  for (auto c = in.sbumpc(); !Traits::eq_int_type(c, Traits::eof()); c = in.sbumpc()) {
    if (c == '\n') {
      length = 0;
      ++number;
    } else if (++length > platform::kMaxLineBytes) {
      throw BackupError(EFBIG, path,
                        "Das Manifest " + path + " wird nicht gelesen: Zeile " +
                            std::to_string(number) + " ist länger als " +
                            platform::LimitText(platform::kMaxLineBytes));
    }
  }
  if (in.pubseekpos(0, std::ios_base::in) != std::streampos(0)) {
    throw platform::IoError(errno, path);
  }
}

}  // namespace

// The manifest is written entry by entry, in the layout of nlohmann::json::dump(1) of the
// whole document (its members in the library's order: backup, complete, entries, target), so
// that an update of many files never holds the whole document in memory.
void PrintManifest(const Manifest& manifest, const std::function<void(std::string_view)>& write) {
  const nlohmann::json head = {{"backup", 1}, {"complete", manifest.complete}};
  nlohmann::json tail = nlohmann::json::object();
  PutPath(tail, "target", manifest.target);
  write("{");
  WriteMembers(head, "\n", write);
  write(",\n \"entries\": [");
  const char* separator = "\n  ";
  for (const ManifestEntry& entry : manifest.entries) {
    std::string text = EntryToJson(entry).dump(1);
    // One level deeper than a document of its own: two more blanks after each line break
    // (a line break inside a string is always escaped).
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      text.insert(at + 1, "  ");
    }
    write(separator);
    write(text);
    separator = ",\n  ";
  }
  write(manifest.entries.empty() ? "]" : "\n ]");
  WriteMembers(tail, ",\n", write);
  write("\n}\n");
}

void WriteManifest(platform::RunState& run, const std::string& backup_dir,
                   const Manifest& manifest) {
  WriteFileDurably(run, backup_dir + "/" + kManifestName,
                   [&manifest](const auto& write) { PrintManifest(manifest, write); });
}

std::optional<Manifest> ReadManifest(platform::RunState& run, const std::string& backup_dir) {
  const std::string path = backup_dir + "/" + kManifestName;
  if (run.env.Access(AT_FDCWD, path.c_str(), F_OK, 0) != 0 && errno == ENOENT) {
    return std::nullopt;
  }
  const std::unique_ptr<FileReadBuffer> buffer = FileReadBuffer::Open(run, path);
  if (!buffer) {
    const int error = errno;
    throw BackupError(error, path, "Das Manifest " + path + " kann nicht gelesen werden");
  }
  std::istream in(buffer.get());
  return ParseManifest(in, path);
}

Manifest ParseManifest(std::istream& in, const std::string& path) {
  Manifest manifest;
  std::size_t changes = 0;
  std::size_t values = 0;  // of the entry being read
  // Each entry (an object at depth 2: document, "entries", entry) is taken over as soon as it
  // is read and dropped from the document, so that a large manifest is held one entry at a
  // time. An entry holds a few values for each change, so one of many more is refused while it
  // is read, before it is held whole.
  const auto take_entries = [&](int depth, nlohmann::json::parse_event_t event,
                                nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (depth == 2 && event == Event::object_start) values = 0;
    if (depth > 2 && event == Event::value) HoldToLimits(path, 0, ++values / 2);
    if (event != Event::object_end || depth != 2) return true;
    ManifestEntry entry = EntryFromJson(parsed);
    changes += entry.changes.size();
    HoldToLimits(path, manifest.entries.size() + 1, changes);
    manifest.entries.push_back(std::move(entry));
    return false;
  };
  try {
    RefuseLongLines(*in.rdbuf(), path);
    const nlohmann::json json = nlohmann::json::parse(in, take_entries);
    manifest.target = GetPath(json, "target");
    manifest.complete = json.at("complete").get<bool>();
    if (!json.at("entries").is_array()) throw std::invalid_argument("entries");
  } catch (const BackupError&) {
    throw;
  } catch (const platform::IoError& error) {
    throw BackupError(error.code(), path, "Das Manifest " + path + " kann nicht gelesen werden");
  } catch (const std::exception&) {
    throw BackupError(EBADMSG, path, path + " ist kein Manifest einer Sicherung");
  }
  return manifest;
}

}  // namespace setup::backup
