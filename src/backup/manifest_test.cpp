#include "backup/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
    Manifest written = SampleManifest(files);
    if (files == 0) written.entries.clear();
    WriteManifest(dir.path(), written);

    const std::string bytes = dir.Read(kManifestName);
    EXPECT_EQ(bytes, nlohmann::json::parse(bytes).dump(1) + "\n") << files;

    const auto read = ReadManifest(dir.path());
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

TEST(Manifest, ThatIsNoManifestIsRefused) {
  static const char* const cases[] = {
      "",
      "{\"backup\": 1, \"complete\": true, \"entries\": [{\"path\": 1}], \"target\": \"/x\"}",
      "{\"backup\": 1, \"complete\": true, \"entries\": 3, \"target\": \"/x\"}",
      "{\"backup\": 1, \"complete\": true, \"target\": \"/x\"}",
      "[1, 2",
  };
  for (const char* bytes : cases) {
    testing::TempDir dir;
    dir.Write(kManifestName, bytes);
    EXPECT_THROW(ReadManifest(dir.path()), BackupError) << bytes;
  }
}

}  // namespace
}  // namespace setup::backup
