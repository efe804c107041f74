#include "backup/journal.h"

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "backup/durable.h"
#include "backup/json_state.h"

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

namespace {

JournalRecord DecodeRecord(std::string_view line) {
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
  return record;
}

}  // namespace

void ReadJournal(const std::string& path, const std::function<void(JournalRecord&&)>& each) {
  const std::optional<ReadStream> in = OpenReadStream(path);
  if (!in) throw BackupError("Das Protokoll der Sicherung " + path + " fehlt");
  std::unique_ptr<char, void (*)(void*)> line(nullptr, &std::free);
  std::size_t capacity = 0;
  bool whole_line = false;  // the journal holds at least one line with its line end
  bool header = false;
  bool damaged = false;  // the last line read was not a record
  for (;;) {
    char* buffer = line.release();
    const ssize_t length = ::getline(&buffer, &capacity, in->get());
    line.reset(buffer);
    if (length <= 0) break;
    // Only a last line may be damaged, by a power cut between its write and its flush.
    if (damaged) throw BackupError("Das Protokoll der Sicherung " + path + " ist beschädigt");
    // A line without its line end was cut short; its change had not begun.
    if (line.get()[length - 1] != '\n') break;
    whole_line = true;
    JournalRecord record;
    try {
      record = DecodeRecord(std::string_view(line.get(), static_cast<std::size_t>(length - 1)));
    } catch (const std::exception&) {
      damaged = true;
      continue;
    }
    if (!header && record.type != JournalRecord::Type::Header) break;
    header = true;
    each(std::move(record));
  }
  if (std::ferror(in->get())) throw BackupError("Das Protokoll der Sicherung " + path + " fehlt");
  // A run killed before its header was written changed nothing: a backup with nothing to undo.
  if (!whole_line) return;
  if (!header) throw BackupError(path + " ist kein Protokoll einer Sicherung");
}

std::vector<JournalRecord> ReadJournal(const std::string& path) {
  std::vector<JournalRecord> records;
  ReadJournal(path, [&records](JournalRecord&& record) { records.push_back(std::move(record)); });
  return records;
}

}  // namespace setup::backup
