// A backup's manifest, as --restore reads it from a folder that anyone who can write it may
// have changed: the bytes are parsed; a manifest that is refused is fine. One that is read
// holds no more entries and changes than a restore holds (input_limits.h), every path of it
// that the restore's judge accepts stays inside the installation (and every kept version's
// inside the backup), and printed again and read back it is the same manifest.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "backup/journal.h"
#include "backup/manifest.h"
#include "backup_paths.h"
#include "fuzz_check.h"
#include "platform/input_limits.h"

namespace {

using setup::backup::BackupError;
using setup::backup::Manifest;
using setup::backup::ManifestEntry;
using setup::backup::ParseManifest;
using setup::backup::PrintManifest;

std::string Printed(const Manifest& manifest) {
  std::string bytes;
  PrintManifest(manifest, [&bytes](std::string_view piece) { bytes += piece; });
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Manifest manifest;
  try {
    manifest = ParseManifest(in, "manifest.json");
  } catch (const BackupError&) {
    return 0;
  }
  std::size_t changes = 0;
  for (const ManifestEntry& entry : manifest.entries) {
    changes += entry.changes.size();
    setup::fuzz::CheckAcceptedPath(entry.path);
    setup::fuzz::CheckAcceptedPath(entry.before.stored);
  }
  FUZZ_CHECK("no more paths than a restore holds",
             manifest.entries.size() <= setup::platform::kMaxBackupPaths);
  FUZZ_CHECK("no more changes than a restore holds", changes <= setup::platform::kMaxBackupChanges);

  const std::string printed = Printed(manifest);
  std::istringstream again(printed);
  Manifest reread;
  try {
    reread = ParseManifest(again, "manifest.json");
  } catch (const BackupError& error) {
    setup::fuzz::Fail("a printed manifest reads back", printed, error.what());
  }
  FUZZ_CHECK_EQ("parse(print(parse(x))) == parse(x)", printed, Printed(reread));
  FUZZ_CHECK("parse(print(parse(x))) == parse(x), field by field", reread == manifest);
  return 0;
}
