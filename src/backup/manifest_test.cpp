#include "backup/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/run_state.h"
#include "testing/temp_dir.h"

namespace setup::backup {
namespace {

PathState File(std::string sha256, std::string stored) {
  PathState state;
  state.kind = PathState::Kind::File;
  state.sha256 = std::move(sha256);
  state.mode = 0644;
  state.size = 1024;
  state.inode = 77;
  state.modified_ns = 1'700'000'000'123'456'789;
  state.stored = std::move(stored);
  state.stored_by_link = !state.stored.empty();
  return state;
}

Manifest SampleManifest(std::size_t files) {
  Manifest manifest;
  manifest.target = "/srv/inst\xE4";  // not UTF-8: written as hex
  manifest.complete = false;
  ManifestEntry folder;
  folder.path = "NEU";
  folder.folder = true;
  folder.changes = {"folder"};
  PathState made;
  made.kind = PathState::Kind::Folder;
  folder.after = made;
  manifest.entries.push_back(folder);
  for (std::size_t i = 0; i < files; ++i) {
    ManifestEntry entry;
    entry.path = "DATA/F" + std::to_string(i) + ".DAT";
    entry.changes = {"install", "install"};
    entry.before = File("ab" + std::to_string(i), "files/" + std::to_string(i));
    if (i % 2 == 0) entry.after = File("", "");  // an odd one ends unconfirmed
    manifest.entries.push_back(entry);
  }
  return manifest;
}

// The manifest is written piece by piece; what lands on disk must be the library's own layout
// of the whole document, which other tools and older restores read, and read back the same.
TEST(Manifest, IsWrittenInTheLayoutOfTheWholeDocumentAndReadBackTheSame) {
  for (const std::size_t files : {0u, 1u, 5u}) {
    testing::TempDir dir;
    platform::RunState run(platform::PosixEnvironment());
    Manifest written = SampleManifest(files);
    if (files == 0) written.entries.clear();
    WriteManifest(run, dir.path(), written);

    const std::string bytes = dir.Read(kManifestName);
    EXPECT_EQ(bytes, nlohmann::json::parse(bytes).dump(1) + "\n") << files;

    const auto read = ReadManifest(run, dir.path());
    ASSERT_TRUE(read) << files;
    EXPECT_EQ(read->target, written.target) << files;
    EXPECT_EQ(read->complete, written.complete) << files;
    ASSERT_EQ(read->entries.size(), written.entries.size()) << files;
    for (std::size_t i = 0; i < written.entries.size(); ++i) {
      const ManifestEntry& a = written.entries[i];
      const ManifestEntry& b = read->entries[i];
      EXPECT_EQ(b.path, a.path) << files << " " << i;
      EXPECT_EQ(b.folder, a.folder) << a.path;
      EXPECT_EQ(b.changes, a.changes) << a.path;
      EXPECT_EQ(b.before.kind, a.before.kind) << a.path;
      EXPECT_EQ(b.before.sha256, a.before.sha256) << a.path;
      EXPECT_EQ(b.before.stored, a.before.stored) << a.path;
      EXPECT_EQ(b.before.modified_ns, a.before.modified_ns) << a.path;
      EXPECT_EQ(b.after.has_value(), a.after.has_value()) << a.path;
    }
  }
}

// Manifests that a person (or anyone who may write the backup folder) wrote otherwise than the
// backup does, but that are manifests: read, written again and read back, each is the manifest
// it was read as, field by field.
TEST(Manifest, ReadWrittenAgainAndReadBackIsTheSame) {
  static const char* const cases[] = {
      // A kept version's way of keeping without a kept version.
      R"({"backup": 1, "complete": true, "target": "/x", "entries": [{"path": "A", "kind": "file",
          "changes": ["install"], "after": null, "before": {"state": "file", "mode": 420,
          "uid": 0, "gid": 0, "size": 1, "by": "link"}}]})",
      // A path in hex that is UTF-8 after all, and one of odd length.
      R"({"backup": 1, "complete": false, "target_hex": "2f78", "entries": [{"path_hex": "414",
          "kind": "folder", "changes": [], "after": {"state": "folder"},
          "before": {"state": "absent"}}]})",
  };
  for (const char* bytes : cases) {
    testing::TempDir dir;
    platform::RunState run(platform::PosixEnvironment());
    dir.Write(kManifestName, bytes);
    const auto read = ReadManifest(run, dir.path());
    ASSERT_TRUE(read) << bytes;
    testing::TempDir again;
    WriteManifest(run, again.path(), *read);
    const auto reread = ReadManifest(run, again.path());
    ASSERT_TRUE(reread) << bytes;
    EXPECT_TRUE(*reread == *read) << bytes << "\nwritten again:\n" << again.Read(kManifestName);
  }
}

// A write killed before its rename leaves the temporary file behind, longer perhaps than the
// next manifest: the next write starts afresh, and the manifest is exactly the new one.
TEST(Manifest, AStaleTemporaryFileOfAKilledWriteLeavesNothingInTheNext) {
  testing::TempDir dir;
  platform::RunState run(platform::PosixEnvironment());
  dir.Write(".manifest.json~setuptmp~Ab12Cd", std::string(100000, '}'));
  const Manifest written = SampleManifest(2);
  WriteManifest(run, dir.path(), written);
  const std::string bytes = dir.Read(kManifestName);
  EXPECT_EQ(bytes, nlohmann::json::parse(bytes).dump(1) + "\n");
  const auto read = ReadManifest(run, dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->entries.size(), written.entries.size());
  EXPECT_EQ(dir.List(), kManifestName);
}

// A name that is not UTF-8 is recorded in hex (path_hex, done_hex); its change and its
// confirmation are read back as what they are, not as damaged lines.
TEST(Manifest, TheJournalOfANameThatIsNotUtf8IsReadBackWhole) {
  testing::TempDir dir;
  platform::RunState run(platform::PosixEnvironment());
  const std::string name = "DATA/\xE4RGER.DAT";  // Latin-1
  JournalRecord header;
  header.type = JournalRecord::Type::Header;
  header.target = "/srv/inst";
  JournalRecord change;
  change.change = "install";
  change.path = name;
  change.before = PathState{};
  JournalRecord done;
  done.type = JournalRecord::Type::Done;
  done.path = name;
  done.after = File("cd", "");
  JournalRecord later = change;
  later.path = "B.DAT";
  std::string journal;
  for (const JournalRecord* record : {&header, &change, &done, &later}) {
    journal += EncodeRecord(*record) + "\n";
  }
  ASSERT_NE(journal.find("\"done_hex\""), std::string::npos) << journal;
  dir.Write(kJournalName, journal);

  const Manifest manifest = ManifestFromJournal(run, dir.Path(kJournalName));
  ASSERT_EQ(manifest.entries.size(), 2u);
  EXPECT_EQ(manifest.entries[0].path, name);
  ASSERT_TRUE(manifest.entries[0].after.has_value()) << "the confirmation was lost";
  EXPECT_EQ(manifest.entries[0].after->sha256, "cd");
  EXPECT_EQ(manifest.entries[1].path, "B.DAT");
}

TEST(Manifest, ThatIsNoManifestIsRefused) {
  static const char* const cases[] = {
      "",
      "{\"backup\": 1, \"complete\": true, \"entries\": [{\"path\": 1}], \"target\": \"/x\"}",
      "{\"backup\": 1, \"complete\": true, \"entries\": 3, \"target\": \"/x\"}",
      "{\"backup\": 1, \"complete\": true, \"target\": \"/x\"}",
      "[1, 2",
      // Numbers a state cannot hold: no record of ours, and undefined to convert.
      "{\"backup\": 1, \"complete\": true, \"target\": \"/x\", \"entries\": [{\"path\": "
      "\"A\", \"kind\": \"file\", \"changes\": [], \"after\": null, \"before\": {\"state\": "
      "\"file\", \"mode\": 1.5, \"uid\": 0, \"gid\": 0, \"size\": 1}}]}",
      "{\"backup\": 1, \"complete\": true, \"target\": \"/x\", \"entries\": [{\"path\": "
      "\"A\", \"kind\": \"file\", \"changes\": [], \"after\": null, \"before\": {\"state\": "
      "\"file\", \"mode\": 420, \"uid\": -1, \"gid\": 0, \"size\": 1}}]}",
      "{\"backup\": 1, \"complete\": true, \"target\": \"/x\", \"entries\": [{\"path\": "
      "\"A\", \"kind\": \"file\", \"changes\": [], \"after\": null, \"before\": {\"state\": "
      "\"link\", \"link\": \"B\", \"uid\": 1e30, \"gid\": 0}}]}",
      "{\"backup\": 1, \"complete\": true, \"target\": \"/x\", \"entries\": [{\"path\": "
      "\"A\", \"kind\": \"file\", \"changes\": [], \"after\": null, \"before\": {\"state\": "
      "\"file\", \"mode\": 420, \"uid\": 0, \"gid\": 0, \"size\": 1, \"inode\": "
      "18446744073709551616}}]}",
  };
  for (const char* bytes : cases) {
    testing::TempDir dir;
    platform::RunState run(platform::PosixEnvironment());
    dir.Write(kManifestName, bytes);
    EXPECT_THROW(ReadManifest(run, dir.path()), BackupError) << bytes;
  }
}

}  // namespace
}  // namespace setup::backup
