#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/folder_index.h"
#include "platform/held_folder.h"
#include "platform/index_overlay.h"
#include "platform/installation_links.h"
#include "platform/io_error.h"
#include "platform/non_regular_file.h"
#include "platform/replacement_batch.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace setup::platform {
namespace {

// Above every code point: NextFoldedCodePoint's value for a byte that starts no character.
constexpr char32_t kNotACodePoint = 0x110000;

// The next unit of `s` at `pos` for comparing names without regard to case; advances `pos`. A
// character (ReadUtf8) comes with its case folded: ASCII and Latin-1 capitals become small
// letters. A byte that starts no character is not U+FFFD here but stays itself, above every
// code point, so that it compares exactly: names that differ in such bytes are different files.
char32_t NextFoldedCodePoint(std::string_view s, std::size_t& pos) {
  const Utf8Unit unit = ReadUtf8(s.substr(pos));
  if (!unit.well_formed) return kNotACodePoint + static_cast<unsigned char>(s[pos++]);
  pos += unit.length;
  const char32_t cp = unit.code_point;
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  // Latin-1 capitals À to Þ, except the multiplication sign.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  return cp;
}

bool EntryExists(RunState& run, const std::string& path) {
  struct stat st;
  return run.env.LinkStat(path.c_str(), &st) == 0;
}

// True iff the entry `path` (already resolved; `type` as a listing gave it, or DT_UNKNOWN) is a
// link below the installation that may not be followed (installation_links.h).
bool IsForbiddenLink(RunState& run, const std::string& path, unsigned char type) {
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  if (!installation_links::Applies(run, path)) return false;
  struct stat st;
  return run.env.LinkStat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
         installation_links::Forbidden(run, path, st.st_uid);
}

// Name of the entry of `dir` that equals `name` without regard to case; nothing if none does.
// When several do, the first in byte order is taken, so the choice does not depend on the
// order in which the directory lists them.
std::optional<std::string> FindNameIgnoringCase(RunState& run, const std::string& dir,
                                                const std::string& name) {
  const UniqueFd handle(
      run.env, run.env.Open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid()) return std::nullopt;
  folder_index::ListingReadWithoutIndex(run);
  const std::optional<std::vector<FolderEntry>> entries = run.env.ListFolder(handle.get());
  if (!entries) return std::nullopt;
  std::optional<std::string> found;
  for (const FolderEntry& entry : *entries) {
    const std::string& candidate = entry.name;
    if (NamesEqualIgnoringCase(candidate, name) && (!found || candidate < *found)) {
      found = candidate;
    }
  }
  return found;
}

// Looks up `name` in the folder `folder` as it is on disk: in the folder index, or without one
// in the file system. Found: `*entry` is the entry of exactly that name if there is one, else
// of all entries whose names equal it without regard to case the first in byte order. A file
// of ours that waits to take the name is put in place first, unless `to_replace`.
bool FindOnDisk(RunState& run, const std::string& folder, const std::string& name,
                folder_index::Entry* entry, bool to_replace = false) {
  switch (folder_index::Find(run, folder, name, entry)) {
    case folder_index::Lookup::Found:
      // A file of ours waits to take this name: whoever looks finds it in place, except a
      // replacement of that very file, which supersedes the waiting one.
      if (entry->pending && !to_replace) PutWaitingReplacementsInPlace(run);
      return true;
    case folder_index::Lookup::Absent:
      return false;
    case folder_index::Lookup::NotIndexed:
      break;
  }
  if (EntryExists(run, AppendName(folder, name))) {
    *entry = {name, DT_UNKNOWN, false};
    return true;
  }
  if (auto found = FindNameIgnoringCase(run, folder, name)) {
    *entry = {std::move(*found), DT_UNKNOWN, false};
    return true;
  }
  return false;
}

// Looks up `name` in the folder `folder` as the changes of `overlay` leave it: the names on
// disk less those the overlay removed, and those it added; chosen among by FindOnDisk's rule.
bool FindThroughOverlay(RunState& run, const IndexOverlay& overlay, const std::string& folder,
                        const std::string& name, folder_index::Entry* entry) {
  std::string disk_folder;
  const IndexOverlay::Folder* changes = overlay.Changes(folder, &disk_folder);
  const std::vector<IndexOverlay::Name>* changed = nullptr;
  if (changes != nullptr) {
    if (auto it = changes->names.find(FoldedName(name)); it != changes->names.end()) {
      changed = &it->second;
    }
  }
  if (changed == nullptr) {
    if (changes != nullptr && changes->made) return false;
    return FindOnDisk(run, disk_folder, name, entry);
  }
  std::vector<folder_index::Entry> candidates;
  if (!changes->made) {
    if (folder_index::FindAll(run, disk_folder, name, &candidates) ==
        folder_index::Lookup::NotIndexed) {
      folder_index::Entry found;
      if (FindOnDisk(run, disk_folder, name, &found)) candidates.push_back(std::move(found));
    }
  }
  // The overlay's word on a name is the last: what it removed is gone, what it added is there.
  std::erase_if(candidates, [changed](const folder_index::Entry& candidate) {
    return std::any_of(changed->begin(), changed->end(), [&candidate](const IndexOverlay::Name& n) {
      return n.name == candidate.name;
    });
  });
  for (const IndexOverlay::Name& added : *changed) {
    if (!added.removed) candidates.push_back({added.name, added.type, false});
  }
  const folder_index::Entry* best = nullptr;
  for (const folder_index::Entry& candidate : candidates) {
    if (candidate.name == name) {
      best = &candidate;
      break;
    }
    if (best == nullptr || candidate.name < best->name) best = &candidate;
  }
  if (best == nullptr) return false;
  if (best->pending) PutWaitingReplacementsInPlace(run);
  *entry = *best;
  return true;
}

// LookUpPath; `to_replace` as for LookUpPathToReplace.
ResolvedPath LookUpComponents(RunState& run, std::string_view path, const IndexOverlay* overlay,
                              bool to_replace = false) {
  ResolvedPath resolved;
  resolved.path = (!path.empty() && path.front() == '/') ? "/" : "";
  bool matching = true;
  const std::vector<std::string> parts = SplitComponents(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string exact = AppendName(resolved.path, part);
    if (!matching || part == "." || part == "..") {
      resolved.path = std::move(exact);
      resolved.type = DT_UNKNOWN;
      continue;
    }
    folder_index::Entry entry;
    if (overlay != nullptr
            ? FindThroughOverlay(run, *overlay, resolved.path, part, &entry)
            : FindOnDisk(run, resolved.path, part, &entry, to_replace && i + 1 == parts.size())) {
      resolved.path = AppendName(resolved.path, entry.name);
      resolved.type = entry.type;
      if (IsForbiddenLink(run, resolved.path, entry.type)) resolved.forbidden_link = true;
      continue;
    }
    resolved.path = std::move(exact);
    resolved.type = DT_UNKNOWN;
    resolved.absent = true;
    matching = false;
  }
  return resolved;
}

}  // namespace

ResolvedPath LookUpPath(RunState& run, std::string_view path, const IndexOverlay* overlay) {
  return LookUpComponents(run, path, overlay, false);
}

ResolvedPath LookUpPathToReplace(RunState& run, std::string_view path) {
  return LookUpComponents(run, path, nullptr, true);
}

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string AppendName(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ParentFolder(const std::string& path) {
  return path.find('/') == std::string::npos ? std::string() : FolderOf(path);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderWithDelimiter(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NativePath(std::string_view relative) {
  std::string out(relative);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string JoinPath(std::string_view base, std::string_view relative) {
  std::string rel = NativePath(relative);
  std::string out(base);
  const bool base_ends_with_delimiter = !out.empty() && out.back() == '/';
  if (!base_ends_with_delimiter && (rel.empty() || rel.front() != '/')) out += '/';
  return out + rel;
}

std::optional<std::string> RelativePathInside(std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (part.size() >= 2 && part[1] == ':') return std::nullopt;
  }
  return RelativePathBelow(parts);
}

std::optional<std::string> RelativePathBelow(std::initializer_list<std::string_view> parts) {
  std::vector<std::string_view> components;
  for (std::string_view part : parts) {
    if (std::any_of(part.begin(), part.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= part.size()) {
      const std::size_t end = std::min(part.find_first_of("\\/", start), part.size());
      const std::string_view component = part.substr(start, end - start);
      start = end + 1;
      if (component.empty() || component == ".") continue;
      if (component != "..") {
        components.push_back(component);
      } else if (components.empty()) {
        return std::nullopt;
      } else {
        components.pop_back();
      }
    }
  }
  std::string joined;
  for (std::string_view component : components) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  return joined;
}

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextFoldedCodePoint(a, i) != NextFoldedCodePoint(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

std::string FoldedName(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Characters written back as UTF-8 and other bytes as themselves, so that equal sequences
    // of folded units, and only those, give equal texts.
    const char32_t cp = NextFoldedCodePoint(name, pos);
    if (cp >= kNotACodePoint) {
      folded += static_cast<char>(cp - kNotACodePoint);
    } else {
      AppendUtf8(cp, folded);
    }
  }
  return folded;
}

std::string ResolvePath(RunState& run, std::string_view path) { return LookUpPath(run, path).path; }

bool FileExists(RunState& run, std::string_view path) {
  const ResolvedPath resolved = LookUpPath(run, path);
  if (resolved.absent) return false;
  if (resolved.type == DT_REG) return true;
  if (resolved.type != DT_LNK && resolved.type != DT_UNKNOWN) return false;
  struct stat st;
  return run.env.Stat(resolved.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(RunState& run, std::string_view path) {
  const ResolvedPath resolved = LookUpPath(run, path);
  if (resolved.absent) return false;
  if (resolved.type == DT_DIR) return true;
  if (resolved.type != DT_LNK && resolved.type != DT_UNKNOWN) return false;
  struct stat st;
  return run.env.Stat(resolved.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExistsAsSpelled(RunState& run, std::string_view path) {
  struct stat st;
  return run.env.Stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateDirectories(RunState& run, std::string_view path) {
  // Resolving first makes an existing "log" serve for "LOG"; what is missing is created as
  // spelled, one level at a time.
  const ResolvedPath lookup = LookUpPath(run, path);
  if (lookup.forbidden_link) {
    errno = EACCES;
    return false;
  }
  const std::string& resolved = lookup.path;
  std::string current = (!resolved.empty() && resolved.front() == '/') ? "/" : "";
  for (const std::string& part : SplitComponents(resolved)) {
    // Each level is made in its folder as the walk finds it now (held_folder.h), so a folder
    // swapped for a link since the lookup takes nothing.
    const UniqueFd folder = OpenHeldFolder(run, current);
    if (!folder.valid()) return false;
    current = AppendName(current, part);
    if (run.env.MakeFolderAt(folder.get(), part.c_str(), 0777) == 0) {
      // So that the folder survives a power cut with the files installed in it.
      FolderEntriesChanged(run, FolderOf(current));
      folder_index::Added(run, current, DT_DIR);
    } else if (errno == EEXIST) {
      // Another process may have made it since its folder was read: the index learns of it,
      // and the test below asks the file system what it is.
      folder_index::Added(run, current, DT_UNKNOWN);
    } else {
      return false;
    }
  }
  return DirectoryExists(run, resolved);
}

namespace {

// A rename or copy of the history or Server.ini at a link that may not be followed fails as a
// write to a read-only file: loudly, not as a name that is merely taken.
void RefuseForbiddenLink(const ResolvedPath& lookup) {
  if (lookup.forbidden_link) throw IoError(EACCES, lookup.path);
}

}  // namespace

bool DeleteFile(RunState& run, std::string_view path) {
  const ResolvedPath lookup = LookUpPath(run, path);
  // A link that may not be followed is not removed either (installation_links.h).
  if (lookup.forbidden_link) {
    errno = EACCES;
    return false;
  }
  const std::string& resolved = lookup.path;
  const HeldEntry entry = HoldFolderOf(run, resolved);
  if (!entry.folder.valid()) return false;
  struct stat st;
  if (run.env.StatAt(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (run.env.UnlinkAt(entry.folder.get(), entry.name.c_str(), 0) != 0) return false;
  folder_index::Removed(run, resolved);
  FolderEntriesChanged(run, FolderOf(resolved));
  return true;
}

bool RenameFile(RunState& run, std::string_view from, std::string_view to) {
  const ResolvedPath source = LookUpPath(run, from);
  const ResolvedPath target_lookup = LookUpPath(run, to);
  RefuseForbiddenLink(source);
  RefuseForbiddenLink(target_lookup);
  const std::string& target = target_lookup.path;
  const auto renamed = [&] {
    folder_index::Renamed(run, source.path, target, source.type);
    FolderEntriesChanged(run, FolderOf(source.path));
    FolderEntriesChanged(run, FolderOf(target));
    return true;
  };
  const HeldEntry from_entry = HoldFolderOf(run, source.path);
  const HeldEntry to_entry = HoldFolderOf(run, target);
  if (!from_entry.folder.valid() || !to_entry.folder.valid()) return false;
  const int from_folder = from_entry.folder.get();
  const char* from_name = from_entry.name.c_str();
  const int to_folder = to_entry.folder.get();
  const char* to_name = to_entry.name.c_str();
  if (run.env.RenameAt(from_folder, from_name, to_folder, to_name, RENAME_NOREPLACE) == 0) {
    return renamed();
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: link() refuses an existing target just the same.
  if (run.env.LinkAt(from_folder, from_name, to_folder, to_name, 0) != 0) return false;
  run.env.UnlinkAt(from_folder, from_name, 0);
  return renamed();
}

bool CopyFileIfAbsent(RunState& run, std::string_view from, std::string_view to) {
  // The bytes behind a link that may not be followed are not read into the installation.
  const ResolvedPath source_lookup = LookUpPath(run, from);
  const ResolvedPath target_lookup = LookUpPath(run, to);
  RefuseForbiddenLink(source_lookup);
  RefuseForbiddenLink(target_lookup);
  const std::string& source = source_lookup.path;
  const std::string& target = target_lookup.path;
  UniqueFd in = OpenUnlessNonRegular(run, source, O_RDONLY);
  if (!in.valid()) {
    // No file to copy is no copy, as Windows has it; a file that cannot be read is an error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw IoError(errno, source);
  }
  struct stat st;
  if (run.env.FdStat(in.get(), &st) != 0) throw IoError(errno, source);
  if (!S_ISREG(st.st_mode)) return false;
  struct stat existing;
  if (run.env.LinkStat(target.c_str(), &existing) == 0) return false;
  if (errno != ENOENT) throw IoError(errno, target);
  // Written beside the target and given its name only once whole and on disk, so that a run
  // killed meanwhile leaves no part of a file, which later runs would take for the copy.
  ReplacementFile out(run);
  if (!out.Create(target)) {
    // No folder to copy into is no copy either (the workstation's folder of a server without one).
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw IoError(errno, target);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = run.env.Read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoError(errno, source);
    if (n == 0) break;
    if (!WriteAll(run.env, out.fd(), std::string_view(buffer, static_cast<std::size_t>(n)))) {
      throw IoError(errno, target);
    }
  }
  // False when a file took the name meanwhile; an error of the flush or rename throws.
  return out.CommitIfAbsent(st.st_mode & 07777);
}

std::optional<DirectoryEntry> FindEntry(RunState& run, std::string_view path) {
  const ResolvedPath resolved = LookUpPath(run, path);
  if (resolved.absent) return std::nullopt;
  if (resolved.type == DT_DIR) return DirectoryEntry{0, true};
  struct stat st;
  if (run.env.Stat(resolved.path.c_str(), &st) != 0 &&
      run.env.LinkStat(resolved.path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  if (IsNonRegularFile(st.st_mode)) return std::nullopt;
  DirectoryEntry entry;
  entry.is_directory = S_ISDIR(st.st_mode);
  entry.size = entry.is_directory ? 0 : static_cast<std::int64_t>(st.st_size);
  return entry;
}

std::string ExecutablePath(Env& env) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = env.ReadLinkAt(AT_FDCWD, "/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string CurrentDirectory(RunState& run) { return run.env.CurrentDirectory(); }

bool ChangeDirectory(RunState& run, std::string_view path) {
  // The programs started next run in this folder, as root: a link on the way that may not be
  // followed (installation_links.h) could lead them into a folder of anyone's.
  const ResolvedPath lookup = LookUpPath(run, path);
  if (lookup.forbidden_link) {
    errno = EACCES;
    return false;
  }
  if (run.env.ChangeDirectory(lookup.path.c_str()) != 0) return false;
  folder_index::CurrentDirectoryChanged(run);
  return true;
}

}  // namespace setup::platform
