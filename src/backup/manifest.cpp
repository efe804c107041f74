#include "backup/manifest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "backup/durable.h"
#include "backup/json_state.h"

namespace setup::backup {

Manifest ManifestFromJournal(const std::string& journal_path) {
  Manifest manifest;
  std::unordered_map<std::string, std::size_t> index;  // path -> entry
  ReadJournal(journal_path, [&manifest, &index](JournalRecord&& record) {
    if (record.type == JournalRecord::Type::Header) {
      manifest.target = std::move(record.target);
      return;
    }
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
      if (record.change == "folder") entry.folder = true;
      entry.changes.push_back(std::move(record.change));
      entry.after.reset();  // until the change is confirmed
    } else {
      entry.after = std::move(record.after);
    }
  });
  return manifest;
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

}  // namespace

// The manifest is written entry by entry, in the layout of nlohmann::json::dump(1) of the
// whole document (its members in the library's order: backup, complete, entries, target), so
// that an update of many files never holds the whole document in memory.
void WriteManifest(const std::string& backup_dir, const Manifest& manifest) {
  const nlohmann::json head = {{"backup", 1}, {"complete", manifest.complete}};
  nlohmann::json tail = nlohmann::json::object();
  PutPath(tail, "target", manifest.target);
  WriteFileDurably(backup_dir + "/" + kManifestName, [&](const auto& write) {
    write("{");
    WriteMembers(head, "\n", write);
    write(",\n \"entries\": [");
    const char* separator = "\n  ";
    for (const ManifestEntry& entry : manifest.entries) {
      std::string text = EntryToJson(entry).dump(1);
      // One level deeper than a document of its own: two more blanks after each line break
      // (a line break inside a string is always escaped).
      for (std::size_t at = text.find('\n'); at != std::string::npos;
           at = text.find('\n', at + 1)) {
        text.insert(at + 1, "  ");
      }
      write(separator);
      write(text);
      separator = ",\n  ";
    }
    write(manifest.entries.empty() ? "]" : "\n ]");
    WriteMembers(tail, ",\n", write);
    write("\n}\n");
  });
}

std::optional<Manifest> ReadManifest(const std::string& backup_dir) {
  const std::string path = backup_dir + "/" + kManifestName;
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::nullopt;
  const std::optional<ReadStream> in = OpenReadStream(path);
  if (!in) throw BackupError("Das Manifest " + path + " kann nicht gelesen werden");
  Manifest manifest;
  // Each entry (an object at depth 2: document, "entries", entry) is taken over as soon as it
  // is read and dropped from the document, so that a large manifest is held one entry at a
  // time.
  const auto take_entries = [&manifest](int depth, nlohmann::json::parse_event_t event,
                                        nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::object_end || depth != 2) return true;
    manifest.entries.push_back(EntryFromJson(parsed));
    return false;
  };
  try {
    const nlohmann::json json = nlohmann::json::parse(in->get(), take_entries);
    manifest.target = GetPath(json, "target");
    manifest.complete = json.at("complete").get<bool>();
    if (!json.at("entries").is_array()) throw std::invalid_argument("entries");
  } catch (const std::exception&) {
    if (std::ferror(in->get())) {
      throw BackupError("Das Manifest " + path + " kann nicht gelesen werden");
    }
    throw BackupError(path + " ist kein Manifest einer Sicherung");
  }
  return manifest;
}

}  // namespace setup::backup
