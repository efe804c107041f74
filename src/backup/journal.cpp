#include "backup/journal.h"

#include <nlohmann/json.hpp>

#include "backup/json_state.h"
#include "platform/file_bytes.h"

namespace setup::backup {

std::string EncodeRecord(const JournalRecord& record) {
  nlohmann::json json;
  switch (record.type) {
    case JournalRecord::Type::Header:
      json = {{"backup", 1}};
      PutPath(json, "target", record.target);
      break;
    case JournalRecord::Type::Change:
      json = {{"change", record.change}};
      PutPath(json, "path", record.path);
      if (record.before) json["before"] = StateToJson(*record.before);
      break;
    case JournalRecord::Type::Done:
      json = {{"after", StateToJson(record.after)}};
      PutPath(json, "done", record.path);
      break;
  }
  return json.dump();
}

std::vector<JournalRecord> ReadJournal(const std::string& path) {
  const auto bytes = platform::ReadFileBytes(path);
  if (!bytes) throw BackupError("Das Protokoll der Sicherung " + path + " fehlt");
  std::vector<JournalRecord> records;
  std::size_t start = 0;
  while (start < bytes->size()) {
    const std::size_t end = bytes->find('\n', start);
    // A line without its line end was cut short; its change had not begun.
    if (end == std::string::npos) break;
    const std::string line = bytes->substr(start, end - start);
    start = end + 1;
    try {
      const nlohmann::json json = nlohmann::json::parse(line);
      JournalRecord record;
      if (json.contains("backup")) {
        record.type = JournalRecord::Type::Header;
        record.target = GetPath(json, "target");
      } else if (json.contains("after")) {
        record.type = JournalRecord::Type::Done;
        record.path = GetPath(json, "done");
        record.after = StateFromJson(json.at("after"));
      } else {
        record.type = JournalRecord::Type::Change;
        record.change = json.at("change").get<std::string>();
        record.path = GetPath(json, "path");
        if (json.contains("before")) record.before = StateFromJson(json.at("before"));
      }
      records.push_back(std::move(record));
    } catch (const std::exception&) {
      // Only a last line may be damaged, by a power cut between its write and its flush.
      if (start < bytes->size()) {
        throw BackupError("Das Protokoll der Sicherung " + path + " ist beschädigt");
      }
    }
  }
  // A run killed before its header was written changed nothing: a backup with nothing to undo.
  if (bytes->find('\n') == std::string::npos) return {};
  if (records.empty() || records.front().type != JournalRecord::Type::Header) {
    throw BackupError(path + " ist kein Protokoll einer Sicherung");
  }
  return records;
}

}  // namespace setup::backup
