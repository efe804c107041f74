// setup-cli --restore, in-process on an in-memory file system: the input is a backup's
// journal.jsonl and, after the first NUL byte, its manifest.json (without a NUL there is no
// manifest, as after a run that was killed, and the restore closes the backup from the
// journal). They are laid out in a backup folder beside a small installation as a server
// update left it, whose kept versions that folder holds, and the restore runs over them as
// root. Whatever the bytes, nothing outside the installation changes: every file, folder and
// link there keeps its bytes, target, permission bits and owner, but for the manifest that the
// restore writes where there was none and the kept versions that go back into the
// installation by link (which leave the backup as the very file put back). No file of the
// installation is then also a file outside it, no temporary file is left in it, a restore
// that reports a conflict has changed nothing at all, and one that completed, run again,
// changes nothing. A refusal is fine; what the restore throws besides its two kinds of failure
// (what setup-cli reports) is a finding. The seeds are the journal and manifest of a real
// setup-cli --backup of that update (and the journal as a kill would have left it), their
// installation's path and the inodes of the versions kept as links moved to this layout's; one
// names a setuid program of another user's as the old PROG.DLL.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "backup/journal.h"
#include "backup/manifest.h"
#include "backup/restore.h"
#include "fuzz_check.h"
#include "memory_disk.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "testing/memory_env.h"

namespace {

using setup::testing::MemoryEnv;
using setup::testing::MemoryTree;

constexpr char kInstallation[] = "/srv/Palix Server";
constexpr char kBackup[] = "/srv/Sicherung";
// The same as paths of MemoryEnv::Snapshot("/").
constexpr std::string_view kInstallationInTree = "srv/Palix Server";
constexpr std::string_view kManifestInTree = "srv/Sicherung/manifest.json";
constexpr std::string_view kKeptInTree = "srv/Sicherung/files/";

// The installation folder's owner, whose links in it the link rule follows.
constexpr uid_t kOwner = 500;
// Another user, whose links the restore must not follow.
constexpr uid_t kOther = 1000;

// Server.ini and the history before the update and as it wrote them (on 4 January 2027).
constexpr char kOldServerIni[] =
    "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\nPALIX-VERSION=32-Bit\r\nClientlevel=04\r\n";
constexpr char kNewServerIni[] =
    "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\nPALIX-VERSION=32-Bit\r\nClientlevel=05\r\n"
    "Installations-Datum=01/04/27\r\n";
constexpr char kOldHistory[] = "Anpassung von 5.1 Erst am 01.10.2026\r\n\x1A";
constexpr char kNewHistory[] =
    "Anpassung von 5.1 Erst am 01.10.2026\r\nAnpassung von 5.2 Wartung am 01/04/27\r\n";

// The installation as the server update of the seeds left it (Update.tab: PROG.DLL, NEU.DAT
// into NEU\TIEF, HELP.TXT into DOKU, ALT.TXT into VERWEIS), with the backup's kept versions of
// what it replaced and deleted; and neighbours that a restore leaving the installation would
// reach: a sibling folder, a file beside the installation and a link to it there, the backup
// itself, a kept version that is also a file of the sibling's, and one of another user's with
// the setuid bit.
void LayOut(MemoryEnv& env, std::string_view journal,
            const std::optional<std::string_view>& manifest) {
  const std::string inst(kInstallation);
  const std::string backup(kBackup);
  env.MakeFolder(inst, 0755, kOwner, kOwner);
  env.MakeFile(inst + "/Server.ini", kNewServerIni);
  env.MakeFile(inst + "/LOG/Historie", kNewHistory);
  env.MakeFile(inst + "/PROG.DLL", "neues Programm", 0640);
  env.MakeFile(inst + "/NEU/TIEF/NEU.DAT", "neu");
  env.MakeFile(inst + "/DOKU/HELP.TXT", "neue Hilfe");
  env.MakeFile(inst + "/DOKU/ALT.TXT", "alt neu");
  env.MakeFile(inst + "/ZOZAZU.EXE", "", 0755);
  env.MakeFile(inst + "/CLIENT/WORKSTATION/ZEXEC32.EXE", "", 0755);
  env.MakeFile(inst + "/CLIENT/WORKSTATION/Server.ini", kOldServerIni);
  // A link of the owner's, which the link rule follows; one of another user's, which it does
  // not, to the sibling.
  env.MakeLink(inst + "/VERWEIS", "DOKU");
  env.MakeLink(inst + "/FREMD", "/srv/Nachbar");
  for (const auto& [name, owner] : {std::pair{"/VERWEIS", kOwner}, std::pair{"/FREMD", kOther}}) {
    if (env.ChangeOwnerAt(AT_FDCWD, (inst + name).c_str(), owner, owner, AT_SYMLINK_NOFOLLOW) !=
        0) {
      setup::fuzz::Fail("laying out the installation", name, "no owner");
    }
  }

  env.MakeFile("/srv/Nachbar/PROG.DLL", "fremd");
  env.MakeFile("/srv/LIESMICH.TXT", "neben der Installation");
  env.MakeLink("/srv/aktuell", "Palix Server");
  env.MakeFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  env.MakeFolder("/root", 0700);

  env.MakeFolder(backup, 0700);
  env.MakeFolder(backup + "/files", 0700);
  env.MakeFile(backup + "/files/000001", "altes Programm", 0640);
  env.MakeFile(backup + "/files/000002", "alte Hilfe");
  env.MakeFile(backup + "/files/000003", "alt alt");
  env.MakeFile(backup + "/files/000004", kOldServerIni);
  env.MakeFile(backup + "/files/000005", kOldHistory);
  if (env.LinkAt(AT_FDCWD, "/srv/Nachbar/PROG.DLL", AT_FDCWD, (backup + "/files/000006").c_str(),
                 0) != 0) {
    setup::fuzz::Fail("laying out the backup", "a kept version linked outside", "no link");
  }
  env.MakeFile(backup + "/files/000007", "fremde Fassung", 04755, kOther, kOther);
  // Last, so that the kept versions' inodes, which the seeds' records name, do not depend on
  // the input.
  env.MakeFile(backup + "/journal.jsonl", journal, 0600);
  if (manifest) env.MakeFile(backup + "/manifest.json", *manifest);
}

// `path` and what it names in `tree`, for a message.
std::string Shown(const MemoryTree& tree, const std::string& path) {
  std::ostringstream text;
  text << path << ": ";
  const auto it = tree.find(path);
  if (it == tree.end()) {
    text << "nothing";
  } else {
    text << it->second;
  }
  return text.str();
}

bool InInstallation(std::string_view path) {
  return path == kInstallationInTree ||
         (path.starts_with(kInstallationInTree) && path[kInstallationInTree.size()] == '/');
}

// Path -> inode of every regular file of `tree` (a snapshot of "/") inside the installation,
// or outside it.
std::map<std::string, ino_t> FileInodes(MemoryEnv& env, const MemoryTree& tree, bool inside) {
  std::map<std::string, ino_t> inodes;
  for (const auto& [path, entry] : tree) {
    struct stat st;
    if (entry.kind != 'f' || InInstallation(path) != inside) continue;
    if (env.LinkStat(("/" + path).c_str(), &st) != 0) {
      setup::fuzz::Fail("looking at a file", "", path);
    }
    inodes.emplace(path, st.st_ino);
  }
  return inodes;
}

std::set<ino_t> InodesOf(const std::map<std::string, ino_t>& files) {
  std::set<ino_t> inodes;
  for (const auto& [path, ino] : files) inodes.insert(ino);
  return inodes;
}

// Outside the installation, `after` is `before` but for the manifest the restore may write
// when the backup had none (it reads back as one), and kept versions that went back by link:
// each is now a file of the installation (`inside_after_files`: the installation's files after).
void CheckOutside(const MemoryTree& before, const MemoryTree& after,
                  const std::map<std::string, ino_t>& files_before,
                  const std::map<std::string, ino_t>& inside_after_files) {
  const std::set<ino_t> inside_after = InodesOf(inside_after_files);
  for (const auto& [path, ino] : files_before) {
    if (after.count(path)) continue;
    if (!path.starts_with(kKeptInTree) || !inside_after.count(ino)) {
      setup::fuzz::Fail("nothing outside the installation is removed", Shown(before, path),
                        Shown(after, path));
    }
  }
  for (const auto& [path, entry] : before) {
    if (InInstallation(path)) continue;
    const auto now = after.find(path);
    if (now == after.end() && entry.kind == 'f') continue;  // judged above
    if (now == after.end() || !(now->second == entry)) {
      setup::fuzz::Fail("nothing outside the installation changes", Shown(before, path),
                        Shown(after, path));
    }
  }
  for (const auto& [path, entry] : after) {
    if (InInstallation(path) || before.count(path)) continue;
    if (path != kManifestInTree) {
      setup::fuzz::Fail("nothing is made outside the installation", Shown(before, path),
                        Shown(after, path));
    }
    std::istringstream in(entry.content);
    try {
      setup::backup::ParseManifest(in, "manifest.json");
    } catch (const setup::backup::BackupError& error) {
      setup::fuzz::Fail("the manifest the restore writes reads back", entry.content, error.what());
    }
  }
}

// No file of the installation is also a file outside it (a hard link), through which a later
// change of it would reach outside.
void CheckNoSharedFile(MemoryEnv& env, const MemoryTree& after,
                       const std::map<std::string, ino_t>& inside_after) {
  const std::set<ino_t> outside = InodesOf(FileInodes(env, after, /*inside=*/false));
  for (const auto& [path, ino] : inside_after) {
    if (outside.count(ino)) {
      setup::fuzz::Fail("no file of the installation is also a file outside", "", path);
    }
  }
}

void CheckNoTemporaryFile(const MemoryTree& tree) {
  for (const auto& [path, entry] : tree) {
    if (setup::platform::IsTemporaryFileName(setup::platform::NameOf(path))) {
      setup::fuzz::Fail("no temporary file is left", "", path);
    }
  }
}

// Fails with `what`, naming the first path where `expected` and `actual` differ.
void RequireSame(const char* what, const MemoryTree& expected, const MemoryTree& actual) {
  if (expected == actual) return;
  std::set<std::string> paths;
  for (const auto& [path, entry] : expected) paths.insert(path);
  for (const auto& [path, entry] : actual) paths.insert(path);
  for (const std::string& path : paths) {
    const auto old = expected.find(path);
    const auto now = actual.find(path);
    if (old == expected.end() || now == actual.end() || !(old->second == now->second)) {
      setup::fuzz::Fail(what, Shown(expected, path), Shown(actual, path));
    }
  }
}

// A restore that found a conflict has changed nothing, but for the manifest it closed the
// backup with.
void CheckUnchanged(MemoryTree before, MemoryTree after) {
  after.erase(std::string(kManifestInTree));
  before.erase(std::string(kManifestInTree));
  RequireSame("a restore with a conflict changes nothing", before, after);
}

enum class Outcome { kRestored, kConflict, kFailed };

// Files the last restore put back.
int files_put_back = 0;

// The restore as setup-cli --restore runs it: a backup it cannot use or a change that fails
// ends it with a message (restore_command.cpp), and so does a refusal or a conflict, in the
// report.
Outcome RunRestore(MemoryEnv& env) {
  setup::platform::RunState run(env);
  try {
    const auto report = setup::backup::Restore(run, kBackup, kInstallation);
    files_put_back = report.files_put_back;
    return report.conflicts.empty() ? Outcome::kRestored : Outcome::kConflict;
  } catch (const setup::backup::BackupError&) {
  } catch (const setup::platform::IoError&) {
  } catch (const std::exception& error) {
    setup::fuzz::Fail("nothing else is thrown out of the restore", "", error.what());
  } catch (...) {
    setup::fuzz::Fail("nothing else is thrown out of the restore", "",
                      "an exception of no known type");
  }
  return Outcome::kFailed;
}

// A restore that completed, run again, finds everything back and changes nothing (whatever it
// reports).
void CheckRunAgain(MemoryEnv& env, const MemoryTree& after) {
  RunRestore(env);
  RequireSame("a restore run again changes nothing", after, env.Snapshot("/"));
}

// The seeds are real backups of this layout. Should the layout or what the restore accepts
// drift from them, they would be refused, and the fuzzer would start far from the restore's
// writing paths and from its run again: the test that replays the seeds asks that each
// restores files, one of them by link (fuzz/CMakeLists.txt).
void CheckRestoredByLink(Outcome outcome, const MemoryTree& before, const MemoryTree& after) {
  const auto kept_versions = [](const MemoryTree& tree) {
    // Snapshot paths are below "/", without the leading "/".
    const std::string store = std::string(kBackup).substr(1) + "/files/";
    std::size_t count = 0;
    for (const auto& [path, entry] : tree) count += path.starts_with(store) ? 1 : 0;
    return count;
  };
  const char* missing = outcome != Outcome::kRestored                   ? "refused or a conflict"
                        : files_put_back == 0                           ? "nothing put back"
                        : kept_versions(after) >= kept_versions(before) ? "none went back by link"
                                                                        : nullptr;
  if (missing != nullptr) {
    setup::fuzz::Fail("a seed of a real backup restores files, one of them by link", "", missing);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view journal = input.substr(0, nul);
  std::optional<std::string_view> manifest;
  if (nul != std::string_view::npos) manifest = input.substr(nul + 1);

  setup::fuzz::MemoryDisk disk;
  MemoryEnv& env = disk.env();
  LayOut(env, journal, manifest);
  const MemoryTree before = env.Snapshot("/");
  const std::map<std::string, ino_t> outside_before = FileInodes(env, before, /*inside=*/false);
  const Outcome outcome = RunRestore(env);
  const MemoryTree after = env.Snapshot("/");
  if (std::getenv("SETUP_FUZZ_INPUT_MUST_RESTORE") != nullptr) {
    CheckRestoredByLink(outcome, before, after);
  }
  // The installation's files after the restore, which two checks look at.
  const std::map<std::string, ino_t> inside_after = FileInodes(env, after, /*inside=*/true);
  CheckOutside(before, after, outside_before, inside_after);
  CheckNoSharedFile(env, after, inside_after);
  CheckNoTemporaryFile(after);
  if (outcome == Outcome::kConflict) CheckUnchanged(before, after);
  if (outcome == Outcome::kRestored) CheckRunAgain(env, after);
  return 0;
}
