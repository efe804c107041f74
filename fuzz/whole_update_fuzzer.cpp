// A whole update, in-process on an in-memory file system: the input is the medium's Update.tab,
// Patch.Ini and the installation's Server.ini, separated by NUL bytes (a part left out is the
// server update's own). They are laid out with a few fixed medium files over a small
// installation that every mode can update (server by default; Patch.Ini selects the others),
// and the update runs with every question answered Yes. After it, nothing outside the
// installation has changed, every file in it holds its old bytes or those of a medium file
// (Server.ini and the history files, which the run writes, aside), no temporary file is left
// anywhere, and nothing was thrown out of the run.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include "answering_screen.h"
#include "app/form1.h"
#include "fuzz_check.h"
#include "memory_disk.h"
#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"
#include "testing/memory_env.h"

namespace {

using setup::testing::MemoryEntry;
using setup::testing::MemoryTree;

constexpr char kMedium[] = "/medium";
constexpr char kInstallation[] = "/srv/Palix Server";
// The installation as a path of MemoryEnv::Snapshot("/").
constexpr std::string_view kInstallationInTree = "srv/Palix Server";

constexpr std::string_view kDefaultTable =
    "PROG.DLL\r\n"
    "NEU.DAT                                NEU\\TIEF\r\n"
    "HELP.TXT                               DOKU\r\n";
constexpr std::string_view kDefaultPatchIni =
    "[Info]\r\nRelease=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Ja\r\n";
constexpr std::string_view kDefaultServerIni =
    "[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\nPALIX-VERSION=32-Bit\r\nClientlevel=04\r\n";

// The medium's files besides the table and Patch.Ini: those of the three modes' updates.
const std::pair<const char*, const char*> kMediumFiles[] = {
    {"PROG.DLL", "neues Programm"},   {"NEU.DAT", "neu"},
    {"HELP.TXT", "neue Hilfe"},       {"LIB16.DLL", "sechzehn"},
    {"LIB32.DLL", "zweiunddreissig"}, {"A.TXT", "a neu"},
    {"KOM16.DLL", "kom 16"},          {"KOM32.DLL", "kom 32"},
};

// An installation that each mode accepts with the default Server.ini: the server's history
// and workstation folder, the workstation's program, the communications server's edition.
void LayOut(setup::testing::MemoryEnv& env, std::string_view table, std::string_view patch_ini,
            std::string_view server_ini) {
  const std::string medium(kMedium);
  const std::string inst(kInstallation);
  env.MakeFile(medium + "/Update.tab", table);
  env.MakeFile(medium + "/Patch.Ini", patch_ini);
  for (const auto& [name, bytes] : kMediumFiles) env.MakeFile(medium + "/" + name, bytes);
  env.MakeFile(inst + "/Server.ini", server_ini);
  env.MakeFile(inst + "/LOG/UnixHistorie", "Anpassung von 5.1 Erst am 01.10.2026\r\n\x1A");
  env.MakeFile(inst + "/PROG.DLL", "altes Programm", 0640);
  env.MakeFile(inst + "/HELP.TXT", "alte Hilfe");
  env.MakeFile(inst + "/A.TXT", "a alt");
  env.MakeFile(inst + "/KOM.DLL", "kom alt");
  env.MakeFile(inst + "/lxcom16.dll", "");
  env.MakeFile(inst + "/ZOZAZU.EXE", "", 0755);
  env.MakeFolder(inst + "/DOKU");
  env.MakeFile(inst + "/CLIENT/WORKSTATION/ZEXEC32.EXE", "", 0755);
  // A link of root's, which a run follows on purpose; it stays inside.
  env.MakeLink(inst + "/VERWEIS", "DOKU");
  // Neighbours that a table escaping the installation would reach, also through a link that
  // another user made, which a run must not follow.
  env.MakeLink(inst + "/FREMD", "/srv/Nachbar");
  if (env.ChangeOwnerAt(AT_FDCWD, (inst + "/FREMD").c_str(), 1000, 1000, AT_SYMLINK_NOFOLLOW) !=
      0) {
    setup::fuzz::Fail("laying out the installation", "a link of another user's", "no owner");
  }
  env.MakeFile("/srv/Nachbar/PROG.DLL", "fremd");
  env.MakeFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  env.MakeFolder("/root", 0700);
}

bool InInstallation(std::string_view path) {
  return path == kInstallationInTree ||
         (path.starts_with(kInstallationInTree) && path[kInstallationInTree.size()] == '/');
}

// Outside the installation, `after` holds what `before` held, neither more nor less. The two
// trees are walked as they are rather than copied without the installation.
void CheckOutsideUnchanged(const MemoryTree& before, const MemoryTree& after) {
  for (const auto& [path, entry] : after) {
    if (InInstallation(path)) continue;
    const auto old = before.find(path);
    if (old == before.end() || !(old->second == entry)) {
      setup::fuzz::Fail("nothing outside the installation changes", "", path);
    }
  }
  for (const auto& [path, entry] : before) {
    if (!InInstallation(path) && !after.count(path)) {
      setup::fuzz::Fail("nothing outside is removed", path, "");
    }
  }
}

// Files the run writes itself rather than copies: Server.ini (the installation's, its copy to
// the workstation, each with the run's keys) and the history, renamed and appended to.
bool WrittenByTheRun(std::string_view path) {
  const std::string name = setup::platform::NameOf(std::string(path));
  return name == "Server.ini" || name == "Historie" || name == "UnixHistorie";
}

void CheckOldOrNew(const MemoryTree& before, const MemoryTree& after) {
  // Any file of the medium may be copied, the copy table and Patch.Ini among them.
  std::set<std::string> medium_bytes;
  const std::string medium_in_tree = std::string(kMedium).substr(1) + "/";
  for (const auto& [path, entry] : before) {
    if (entry.kind == 'f' && path.starts_with(medium_in_tree)) medium_bytes.insert(entry.content);
  }
  for (const auto& [path, entry] : after) {
    if (!InInstallation(path) || entry.kind == 'd') continue;
    const auto old = before.find(path);
    if (old != before.end() && old->second.kind == entry.kind &&
        old->second.content == entry.content) {
      continue;
    }
    if (entry.kind == 'f' && (medium_bytes.count(entry.content) || WrittenByTheRun(path))) {
      continue;
    }
    setup::fuzz::Fail("every file in the installation is old or new", path, entry.content);
  }
}

// A name of the form of our temporary files that the copy table spells itself is a target the
// table may install, not a temporary file. The table holds Windows-1252 bytes, the tree UTF-8.
bool SpelledByTheTable(std::string_view table, const std::string& name) {
  const std::string folded_table =
      setup::platform::FoldedName(setup::platform::Cp1252ToUtf8(table));
  return folded_table.find(setup::platform::FoldedName(name)) != std::string::npos;
}

void CheckNoTemporaryFile(const MemoryTree& tree, std::string_view table) {
  for (const auto& [path, entry] : tree) {
    const std::string name = setup::platform::NameOf(path);
    if (setup::platform::IsTemporaryFileName(name) && !SpelledByTheTable(table, name)) {
      setup::fuzz::Fail("no temporary file is left", "", path);
    }
  }
}

// The update as setup-cli runs it, on `env`: the medium opened, the installation chosen, OK
// pressed.
void RunUpdate(setup::platform::Env& env) {
  setup::fuzz::AnsweringScreen screen;
  setup::app::TForm1 form(screen, env);
  form.FormCreate(kMedium);
  screen.SetDirLabel(kInstallation);
  form.Button1Click();
}

// The next part of the input up to a NUL byte, or `otherwise` when none is left.
std::string_view NextPart(std::string_view& input, bool& left, std::string_view otherwise) {
  if (!left) return otherwise;
  const std::size_t nul = input.find('\0');
  const std::string_view part = input.substr(0, nul);
  left = nul != std::string_view::npos;
  input.remove_prefix(left ? nul + 1 : input.size());
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool left = true;
  const std::string_view table = NextPart(input, left, kDefaultTable);
  const std::string_view patch_ini = NextPart(input, left, kDefaultPatchIni);
  const std::string_view server_ini = NextPart(input, left, kDefaultServerIni);

  setup::fuzz::MemoryDisk disk;
  LayOut(disk.env(), table, patch_ini, server_ini);
  const MemoryTree before = disk.env().Snapshot("/");
  try {
    RunUpdate(disk.env());
  } catch (const std::exception& error) {
    setup::fuzz::Fail("nothing is thrown out of the run", "", error.what());
  } catch (...) {
    setup::fuzz::Fail("nothing is thrown out of the run", "", "an exception of no known type");
  }
  const MemoryTree after = disk.env().Snapshot("/");
  CheckOutsideUnchanged(before, after);
  CheckOldOrNew(before, after);
  CheckNoTemporaryFile(after, table);
  return 0;
}
