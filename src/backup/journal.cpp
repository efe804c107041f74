#include "backup/journal.h"

#include <cerrno>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>

#include "backup/file_read_buffer.h"
#include "backup/json_state.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"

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

// How ReadLine ended.
enum class LineEnd { Whole, CutShort, TooLong, End };

// Reads the next line of `in` into *line without its line feed, at most `limit` bytes of it.
// Throws platform::IoError when reading fails.
LineEnd ReadLine(std::streambuf& in, std::string* line, std::size_t limit) {
  using Traits = std::streambuf::traits_type;
  line->clear();
  for (;;) {
    const std::streambuf::int_type c = in.sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
      return line->empty() ? LineEnd::End : LineEnd::CutShort;
    }
    if (c == '\n') return LineEnd::Whole;
    if (line->size() == limit) return LineEnd::TooLong;
    *line += Traits::to_char_type(c);
  }
}

}  // namespace

void ParseJournal(std::istream& in, const std::string& path,
                  const std::function<void(JournalRecord&&)>& each) {
  std::string line;
  long number = 0;
  bool whole_line = false;  // the journal holds at least one line with its line end
  bool header = false;
  bool damaged = false;  // the last line read was not a record
  for (;;) {
    LineEnd end;
    try {
      end = ReadLine(*in.rdbuf(), &line, platform::kMaxLineBytes);
    } catch (const platform::IoError& error) {
      throw BackupError(error.code(), path, "Das Protokoll der Sicherung " + path + " fehlt");
    }
    ++number;
    if (end == LineEnd::End) break;
    // Only a last line may be damaged, by a power cut between its write and its flush.
    if (damaged) {
      throw BackupError(EBADMSG, path, "Das Protokoll der Sicherung " + path + " ist beschädigt");
    }
    // No record is that long; the line is not read, whatever it holds.
    if (end == LineEnd::TooLong) {
      throw BackupError(EFBIG, path,
                        "Das Protokoll der Sicherung " + path + " wird nicht gelesen: Zeile " +
                            std::to_string(number) + " ist länger als " +
                            platform::LimitText(platform::kMaxLineBytes));
    }
    // A line without its line end was cut short; its change had not begun.
    if (end == LineEnd::CutShort) break;
    whole_line = true;
    JournalRecord record;
    try {
      record = DecodeRecord(line);
    } catch (const std::exception&) {
      damaged = true;
      continue;
    }
    if (!header && record.type != JournalRecord::Type::Header) break;
    header = true;
    each(std::move(record));
  }
  // A run killed before its header was written changed nothing: a backup with nothing to undo.
  if (!whole_line) return;
  if (!header) throw BackupError(EBADMSG, path, path + " ist kein Protokoll einer Sicherung");
}

void ReadJournal(platform::RunState& run, const std::string& path,
                 const std::function<void(JournalRecord&&)>& each) {
  const std::unique_ptr<FileReadBuffer> buffer = FileReadBuffer::Open(run, path);
  if (!buffer) {
    const int error = errno;
    throw BackupError(error, path, "Das Protokoll der Sicherung " + path + " fehlt");
  }
  std::istream in(buffer.get());
  ParseJournal(in, path, each);
}

std::vector<JournalRecord> ReadJournal(platform::RunState& run, const std::string& path) {
  std::vector<JournalRecord> records;
  ReadJournal(run, path,
              [&records](JournalRecord&& record) { records.push_back(std::move(record)); });
  return records;
}

}  // namespace setup::backup
