// A backup's journal, as --restore reads it from a folder that anyone who can write it may
// have changed: the bytes are parsed record by record; a journal that is refused is fine. The
// records of one that is read, encoded again a line each, read back as the same records; the
// manifest the restore makes of it holds no more entries and changes than a restore holds
// (input_limits.h), every path of it that the restore's judge accepts stays inside, and it
// prints and reads back as the same manifest.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "backup/journal.h"
#include "backup/manifest.h"
#include "backup_paths.h"
#include "fuzz_check.h"
#include "platform/input_limits.h"

namespace {

using setup::backup::BackupError;
using setup::backup::JournalRecord;
using setup::backup::Manifest;
using setup::backup::ManifestEntry;

std::vector<JournalRecord> Parsed(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<JournalRecord> records;
  setup::backup::ParseJournal(in, "journal.jsonl", [&records](JournalRecord&& record) {
    records.push_back(std::move(record));
  });
  return records;
}

std::string Encoded(const std::vector<JournalRecord>& records) {
  std::string bytes;
  for (const JournalRecord& record : records) bytes += setup::backup::EncodeRecord(record) + "\n";
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<JournalRecord> records;
  try {
    records = Parsed(bytes);
  } catch (const BackupError&) {
    return 0;
  }
  const std::string encoded = Encoded(records);
  std::vector<JournalRecord> reread;
  try {
    reread = Parsed(encoded);
  } catch (const BackupError& error) {
    setup::fuzz::Fail("encoded records read back", encoded, error.what());
  }
  FUZZ_CHECK_EQ("encode(parse(x)) read back and encoded again", encoded, Encoded(reread));
  FUZZ_CHECK("parse(encode(parse(x))) == parse(x)", reread == records);
  for (const JournalRecord& record : records) {
    setup::fuzz::CheckAcceptedPath(record.path);
    if (record.before) setup::fuzz::CheckAcceptedPath(record.before->stored);
  }

  Manifest manifest;
  try {
    std::istringstream in(bytes);
    manifest = setup::backup::ManifestFromJournal(in, "journal.jsonl");
  } catch (const BackupError&) {
    return 0;  // more paths or changes than a restore holds
  }
  std::size_t changes = 0;
  for (const ManifestEntry& entry : manifest.entries) {
    changes += entry.changes.size();
    setup::fuzz::CheckAcceptedPath(entry.path);
  }
  FUZZ_CHECK("no more paths than a restore holds",
             manifest.entries.size() <= setup::platform::kMaxBackupPaths);
  FUZZ_CHECK("no more changes than a restore holds", changes <= setup::platform::kMaxBackupChanges);
  std::string printed;
  setup::backup::PrintManifest(manifest, [&printed](std::string_view piece) { printed += piece; });
  std::istringstream again(printed);
  try {
    FUZZ_CHECK("the manifest of a journal prints and reads back",
               setup::backup::ParseManifest(again, "manifest.json") == manifest);
  } catch (const BackupError& error) {
    setup::fuzz::Fail("the manifest of a journal reads back", printed, error.what());
  }
  return 0;
}
