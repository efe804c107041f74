#include "backup/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "backup/durable.h"
#include "backup/json_state.h"
#include "platform/file_bytes.h"

namespace setup::backup {

Manifest ManifestFromJournal(const std::vector<JournalRecord>& records) {
  Manifest manifest;
  std::map<std::string, std::size_t> index;  // path -> entry
  for (const JournalRecord& record : records) {
    if (record.type == JournalRecord::Type::Header) {
      manifest.target = record.target;
      continue;
    }
    auto [it, added] = index.try_emplace(record.path, manifest.entries.size());
    if (added) {
      ManifestEntry entry;
      entry.path = record.path;
      // The first change of a path always says what was there; without it nothing is known,
      // and a restore leaves the path alone.
      if (record.before) {
        entry.before = *record.before;
      } else {
        entry.before.kind = PathState::Kind::Other;
      }
      manifest.entries.push_back(std::move(entry));
    }
    ManifestEntry& entry = manifest.entries[it->second];
    if (record.type == JournalRecord::Type::Change) {
      if (record.change == "folder") entry.folder = true;
      entry.changes.push_back(record.change);
      entry.after.reset();  // until the change is confirmed
    } else {
      entry.after = record.after;
    }
  }
  return manifest;
}

void WriteManifest(const std::string& backup_dir, const Manifest& manifest) {
  nlohmann::json entries = nlohmann::json::array();
  for (const ManifestEntry& entry : manifest.entries) {
    nlohmann::json json;
    PutPath(json, "path", entry.path);
    json["kind"] = entry.folder ? "folder" : "file";
    json["changes"] = entry.changes;
    json["before"] = StateToJson(entry.before);
    json["after"] = entry.after ? StateToJson(*entry.after) : nlohmann::json();
    entries.push_back(std::move(json));
  }
  nlohmann::json json = {{"backup", 1}, {"complete", manifest.complete}};
  PutPath(json, "target", manifest.target);
  json["entries"] = std::move(entries);
  WriteFileDurably(backup_dir + "/" + kManifestName, json.dump(1) + "\n");
}

std::optional<Manifest> ReadManifest(const std::string& backup_dir) {
  const std::string path = backup_dir + "/" + kManifestName;
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::nullopt;
  const auto bytes = platform::ReadFileBytes(path);
  if (!bytes) throw BackupError("Das Manifest " + path + " kann nicht gelesen werden");
  try {
    const nlohmann::json json = nlohmann::json::parse(*bytes);
    Manifest manifest;
    manifest.target = GetPath(json, "target");
    manifest.complete = json.at("complete").get<bool>();
    for (const nlohmann::json& item : json.at("entries")) {
      ManifestEntry entry;
      entry.path = GetPath(item, "path");
      entry.folder = item.at("kind").get<std::string>() == "folder";
      entry.changes = item.at("changes").get<std::vector<std::string>>();
      entry.before = StateFromJson(item.at("before"));
      if (!item.at("after").is_null()) entry.after = StateFromJson(item.at("after"));
      manifest.entries.push_back(std::move(entry));
    }
    return manifest;
  } catch (const std::exception&) {
    throw BackupError(path + " ist kein Manifest einer Sicherung");
  }
}

}  // namespace setup::backup
