#include "copy/planned_installation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/file_bytes.h"
#include "platform/ini_file.h"
#include "platform/io_error.h"
#include "platform/paths.h"

namespace setup::copy {
namespace {

// The folder that holds `path` ("/" for a name in the root), and the name in it.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The directory a process entering `dir` would report: the real path where it exists.
std::string PhysicalDirectory(const std::string& dir) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(dir.c_str(), nullptr), ::free);
  return real ? std::string(real.get()) : dir;
}

}  // namespace

const char* ActionName(PlanItem::Action action) {
  using Action = PlanItem::Action;
  switch (action) {
    case Action::MakeFolder:
      return "mkdir";
    case Action::Create:
      return "create";
    case Action::Replace:
      return "replace";
    case Action::Delete:
      return "delete";
    case Action::Rename:
      return "rename";
    case Action::Copy:
      return "copy";
    case Action::WriteKey:
      return "write";
    case Action::AppendLine:
      return "append";
    case Action::StartProgram:
      return "start";
    case Action::Skip:
      return "skip";
    case Action::Stop:
      return "stop";
    case Action::Medium:
      return "medium";
  }
  return "";
}

PlannedInstallation::PlannedInstallation() : cwd_(platform::CurrentDirectory()) {}

std::string PlannedInstallation::Resolve(std::string_view path) const {
  std::string resolved = (!path.empty() && path.front() == '/') ? "/" : "";
  bool matching = true;
  for (const std::string& part : platform::SplitComponents(path)) {
    if (part == ".") continue;
    if (part == "..") {
      resolved = Parent(resolved);
      continue;
    }
    const std::string exact = platform::AppendName(resolved, part);
    if (!matching || Current(exact).kind != Node::Kind::Absent) {
      resolved = exact;
      continue;
    }
    // As on disk: the name that matches without regard to case, the first in byte order when
    // several do; here among the names on disk and those the plan added, less those it removed.
    std::optional<std::string> found;
    auto consider = [&](const std::string& name) {
      if (platform::NamesEqualIgnoringCase(name, part) && (!found || name < *found) &&
          Current(platform::AppendName(resolved, name)).kind != Node::Kind::Absent) {
        found = name;
      }
    };
    for (const std::string& name : platform::EntryNames(resolved)) consider(name);
    if (auto added = added_.find(resolved); added != added_.end()) {
      for (const std::string& name : added->second) consider(name);
    }
    if (found) {
      resolved = platform::AppendName(resolved, *found);
    } else {
      resolved = exact;
      matching = false;
    }
  }
  return resolved;
}

PlannedInstallation::Node PlannedInstallation::Current(const std::string& resolved) const {
  if (auto it = nodes_.find(resolved); it != nodes_.end()) return it->second;
  Node node;
  struct stat st;
  if (::stat(resolved.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      node.kind = Node::Kind::File;
      node.content = resolved;
      node.mode_of = resolved;
    } else {
      node.kind = S_ISDIR(st.st_mode) ? Node::Kind::Folder : Node::Kind::Other;
    }
  } else if (::lstat(resolved.c_str(), &st) == 0) {
    node.kind = Node::Kind::Other;  // a link that leads nowhere
  }
  return node;
}

void PlannedInstallation::Set(const std::string& resolved, Node node) {
  nodes_[resolved] = std::move(node);
  added_[Parent(resolved)].insert(Name(resolved));
}

int PlannedInstallation::WritableError(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Absent:
      return ENOENT;
    case Node::Kind::Folder:
      return EISDIR;
    case Node::Kind::Other:
      return EINVAL;
    case Node::Kind::File:
      break;
  }
  return node.mode_of.empty() ? 0 : platform::WritableError(node.mode_of);
}

std::optional<std::string> PlannedInstallation::BytesOf(const Node& node) {
  if (node.bytes) return node.bytes;
  return platform::ReadFileBytes(node.content);
}

bool PlannedInstallation::FileExists(std::string_view path) {
  return Current(Resolve(path)).kind == Node::Kind::File;
}

bool PlannedInstallation::DirectoryExists(std::string_view path) {
  return Current(Resolve(path)).kind == Node::Kind::Folder;
}

std::optional<std::string> PlannedInstallation::ReadKey(std::string_view path,
                                                        std::string_view section,
                                                        std::string_view key) {
  const Node node = Current(Resolve(path));
  if (node.kind != Node::Kind::File) return std::nullopt;
  if (node.bytes) return platform::IniValue(*node.bytes, section, key);
  return platform::IniFile(node.content).Lookup(section, key);
}

bool PlannedInstallation::ChangeDirectory(std::string_view dir) {
  const std::string resolved = Resolve(dir);
  const Node node = Current(resolved);
  if (node.kind != Node::Kind::Folder) {
    errno = node.kind == Node::Kind::Absent ? ENOENT : ENOTDIR;
    return false;
  }
  cwd_ = PhysicalDirectory(resolved);
  return true;
}

bool PlannedInstallation::Apply(const Change& change) {
  using Kind = Change::Kind;
  switch (change.kind) {
    case Kind::MakeFolder:
      return PlanMakeFolder(change);
    case Kind::InstallFile:
      return PlanInstall(change);
    case Kind::DeleteFile:
      return PlanDelete(change);
    case Kind::RenameFile:
      return PlanMove(change, false);
    case Kind::CopyFile:
      return PlanMove(change, true);
    case Kind::WriteKey:
      PlanWriteKey(change);
      return true;
    case Kind::AppendLine:
      PlanAppend(change);
      return true;
    case Kind::StartProgram: {
      PlanItem& item = Add(PlanItem::Action::StartProgram);
      item.target = change.path;
      item.args = change.args;
      item.cwd = change.cwd;
      return true;
    }
  }
  return false;
}

PlanItem& PlannedInstallation::Add(PlanItem::Action action) {
  PlanItem& item = items_.emplace_back();
  item.line = line_;
  item.action = action;
  return item;
}

bool PlannedInstallation::Fail(const std::string& path, int error) {
  failure_ = platform::IoError(error, path).what();
  return false;
}

bool PlannedInstallation::PlanMakeFolder(const Change& change) {
  const std::string resolved = Resolve(change.path);
  // One level at a time, as a run makes them; a file in the way ends it.
  std::string current = (!resolved.empty() && resolved.front() == '/') ? "/" : "";
  for (const std::string& part : platform::SplitComponents(resolved)) {
    current = platform::AppendName(current, part);
    const Node node = Current(current);
    if (node.kind == Node::Kind::Folder) continue;
    if (node.kind != Node::Kind::Absent) return Fail(current, ENOTDIR);
    Node folder;
    folder.kind = Node::Kind::Folder;
    Set(current, folder);
    Add(PlanItem::Action::MakeFolder).target = current;
  }
  return true;
}

bool PlannedInstallation::PlanInstall(const Change& change) {
  const std::string target = Resolve(change.path);
  const Node old = Current(target);
  Node installed;
  installed.kind = Node::Kind::File;
  installed.content = platform::ResolvePath(change.source);
  PlanItem::Action action = PlanItem::Action::Create;
  if (old.kind == Node::Kind::Absent) {
    if (Current(Parent(target)).kind != Node::Kind::Folder) return Fail(target, ENOENT);
  } else {
    if (const int error = WritableError(old)) return Fail(target, error);
    action = PlanItem::Action::Replace;
    installed.mode_of = old.mode_of;  // a replaced file keeps its permission bits
  }
  Set(target, installed);
  PlanItem& item = Add(action);
  item.source = installed.content;
  item.target = target;
  item.reason = std::move(reason_);
  reason_.clear();
  return true;
}

bool PlannedInstallation::PlanDelete(const Change& change) {
  const std::string target = Resolve(change.path);
  const Node::Kind kind = Current(target).kind;
  if (kind == Node::Kind::Absent || kind == Node::Kind::Folder) return false;
  Set(target, Node{});
  PlanItem& item = Add(PlanItem::Action::Delete);
  item.target = target;
  item.reason = std::move(reason_);
  reason_.clear();
  return true;
}

bool PlannedInstallation::PlanMove(const Change& change, bool keep_source) {
  const std::string from = Resolve(change.source);
  const std::string to = Resolve(change.path);
  const Node moved = Current(from);
  std::string refusal;
  if (moved.kind != Node::Kind::File) {
    refusal = "die Datei fehlt";
  } else if (Current(to).kind != Node::Kind::Absent) {
    refusal = "das Ziel besteht schon";
  } else if (Current(Parent(to)).kind != Node::Kind::Folder) {
    refusal = "der Ordner des Ziels fehlt";
  }
  PlanItem& item =
      Add(refusal.empty() ? (keep_source ? PlanItem::Action::Copy : PlanItem::Action::Rename)
                          : PlanItem::Action::Skip);
  item.source = from;
  item.target = to;
  item.reason = refusal;
  if (!refusal.empty()) return false;
  Set(to, moved);  // a copy gets the source's bytes and permission bits
  if (!keep_source) Set(from, Node{});
  return true;
}

void PlannedInstallation::PlanWriteKey(const Change& change) {
  const std::string target = Resolve(change.path);
  const Node old = Current(target);
  std::string bytes;
  if (old.kind == Node::Kind::Absent) {
    // A missing file is created, in a folder that must be there.
    if (Current(Parent(target)).kind != Node::Kind::Folder) throw platform::IoError(ENOENT, target);
  } else {
    if (const int error = WritableError(old)) throw platform::IoError(error, target);
    std::optional<std::string> read = BytesOf(old);
    if (!read) throw platform::IoError(errno, target);
    bytes = std::move(*read);
  }
  Node written;
  written.kind = Node::Kind::File;
  written.bytes = platform::WithIniValue(bytes, change.section, change.key, change.value);
  written.mode_of = old.mode_of;
  Set(target, std::move(written));

  PlanItem& item = Add(PlanItem::Action::WriteKey);
  item.target = target;
  item.section = change.section;
  item.key = change.key;
  item.old_value = change.old_value;
  item.value = change.value;
}

void PlannedInstallation::PlanAppend(const Change& change) {
  const std::string target = Resolve(change.path);
  if (const int error = WritableError(Current(target))) throw platform::IoError(error, target);
  PlanItem& item = Add(PlanItem::Action::AppendLine);
  item.target = target;
  item.value = change.value;
}

void PlannedInstallation::AtLine(int line) {
  line_ = line;
  reason_.clear();
}

void PlannedInstallation::Skipped(std::string_view source, std::string_view reason) {
  PlanItem& item = Add(PlanItem::Action::Skip);
  item.source = platform::ResolvePath(source);
  item.reason = reason;
}

void PlannedInstallation::MediumChanged(std::string_view source_dir) {
  Add(PlanItem::Action::Medium).source = source_dir;
}

void PlannedInstallation::Stopped(std::string_view reason) {
  if (stopped_) return;
  stopped_ = true;
  PlanItem& item = Add(PlanItem::Action::Stop);
  item.reason = reason;
  if (!failure_.empty()) item.reason += " (" + failure_ + ")";
}

}  // namespace setup::copy
