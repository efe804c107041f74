#include "copy/planned_installation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/ini_file.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/real_path.h"

namespace setup::copy {
namespace {

// Why a start is left out: its program lies behind a link that a run does not follow.
constexpr char kForbiddenLink[] = "ein Verweis in der Installation, dem nicht gefolgt wird";

// The directory a process entering `dir` would report: the real path where it exists.
std::string PhysicalDirectory(platform::Env& env, const std::string& dir) {
  return platform::RealPath(env, dir).value_or(dir);
}

}  // namespace

using platform::Result;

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
    case Action::PutBack:
      return "putback";
    case Action::Medium:
      return "medium";
  }
  // The switch has no default, so a compiler can warn when a new action is not named above. Only a
  // value outside the enumeration gets here.
  return "";
}

PlannedInstallation::PlannedInstallation(platform::Env& env)
    : run_(env), overlay_(env), cwd_(platform::CurrentDirectory(run_)) {}

platform::ResolvedPath PlannedInstallation::LookUp(std::string_view path) {
  if (!folder_index_) folder_index_.emplace(run_);
  return platform::LookUpPath(run_, path, &overlay_);
}

PlannedInstallation::Node PlannedInstallation::Current(
    const platform::ResolvedPath& resolved) const {
  if (auto it = nodes_.find(overlay_.Key(resolved.path)); it != nodes_.end()) return it->second;
  Node node;
  if (resolved.absent) return node;
  if (resolved.type == DT_REG || resolved.type == DT_DIR) {
    // As the folder listing gave it; a link or a kind not listed is asked of the disk.
    node.kind = resolved.type == DT_REG ? Node::Kind::File : Node::Kind::Folder;
  } else {
    struct stat st;
    if (run_.env.Stat(resolved.path.c_str(), &st) == 0) {
      node.kind = S_ISREG(st.st_mode)   ? Node::Kind::File
                  : S_ISDIR(st.st_mode) ? Node::Kind::Folder
                                        : Node::Kind::Other;
    } else if (run_.env.LinkStat(resolved.path.c_str(), &st) == 0) {
      node.kind = Node::Kind::Other;  // a link that leads nowhere
    }
  }
  if (node.kind == Node::Kind::File) {
    node.content_file = resolved.path;
    node.mode_of = resolved.path;
  }
  return node;
}

// Keeps the names seen by lookups and the states seen by Current in step; changing only one of
// them would let a path be found with the wrong state.
void PlannedInstallation::Set(const std::string& resolved, Node node) {
  switch (node.kind) {
    case Node::Kind::Absent:
      overlay_.Removed(resolved);
      break;
    case Node::Kind::File:
      overlay_.Added(resolved, DT_REG);
      break;
    case Node::Kind::Folder:
      overlay_.Added(resolved, DT_DIR);
      break;
    case Node::Kind::Other:
      overlay_.Added(resolved, DT_UNKNOWN);
      break;
  }
  nodes_[overlay_.Key(resolved)] = std::move(node);
}

int PlannedInstallation::WritableError(const Node& node) const {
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
  return node.mode_of.empty() ? 0 : platform::WritableError(run_, node.mode_of);
}

// For a planned installation the bytes are still those of its source, found through the item's
// index. Call it only for a file without planned bytes of its own.
const std::string& PlannedInstallation::ContentOf(const Node& node) const {
  return node.installed_by == kNoItem ? node.content_file : items_[node.installed_by].source;
}

std::optional<std::string> PlannedInstallation::IniBytesOf(const Node& node) const {
  if (node.bytes) return *node.bytes;
  return platform::ReadIniBytes(run_, ContentOf(node));
}

bool PlannedInstallation::FileExists(std::string_view path) {
  return Current(path).kind == Node::Kind::File;
}

bool PlannedInstallation::DirectoryExists(std::string_view path) {
  return Current(path).kind == Node::Kind::Folder;
}

std::optional<std::string> PlannedInstallation::ReadKey(std::string_view path,
                                                        std::string_view section,
                                                        std::string_view key) {
  const Node node = Current(path);
  if (node.kind != Node::Kind::File) return std::nullopt;
  if (node.bytes) return platform::IniValue(*node.bytes, section, key);
  return platform::IniFile(run_, ContentOf(node)).Lookup(section, key);
}

platform::Result PlannedInstallation::ChangeDirectory(std::string_view dir) {
  const platform::ResolvedPath resolved = LookUp(dir);
  // As a run refuses it: the programs started next would run in a folder of anyone's.
  if (resolved.forbidden_link) return Result::Failed(EACCES);
  const Node node = Current(resolved);
  if (node.kind != Node::Kind::Folder) {
    return Result::Failed(node.kind == Node::Kind::Absent ? ENOENT : ENOTDIR);
  }
  cwd_ = PhysicalDirectory(run_.env, resolved.path);
  return Result();
}

platform::Result PlannedInstallation::Apply(const Change& change) {
  using Kind = Change::Kind;
  switch (change.kind) {
    case Kind::MakeFolder:
      return PlanMakeFolder(change);
    case Kind::PlaceFile:
      return PlanInstall(change);
    case Kind::DeleteFile:
      return PlanDelete(change);
    case Kind::RenameFile:
      return PlanMove(change, false);
    case Kind::CopyFile:
      return PlanMove(change, true);
    case Kind::WriteKey:
      PlanWriteKey(change);
      return Result();
    case Kind::AppendLine:
      PlanAppend(change);
      return Result();
    case Kind::StartProgram: {
      // A program behind a link that may not be followed is not started (its `start` event
      // says started: false); the plan says why.
      const bool refused = ProgramBehindForbiddenLink(change.path);
      PlanItem& item = Add(refused ? PlanItem::Action::Skip : PlanItem::Action::StartProgram);
      item.target = change.path;
      if (refused) {
        item.reason = kForbiddenLink;
        return Result::Failed(EACCES);
      }
      item.args = change.args;
      item.cwd = change.cwd;
      return Result();
    }
  }
  return Result::Failed(EINVAL);
}

bool PlannedInstallation::ProgramBehindForbiddenLink(const std::string& program) {
  const platform::ResolvedPath resolved = LookUp(program);
  if (resolved.forbidden_link) return true;
  // A file under the plain name settles the matter, so the name with ".exe" is not looked at.
  // Otherwise TOOL is tried as TOOL.exe, while TOOL.COM already has a dot and is not.
  if (Current(resolved).kind == Node::Kind::File) return false;
  // A name without an extension that is no file is started with ".exe", as Windows does.
  const std::string name = platform::NameOf(program);
  return name.find('.') == std::string::npos && LookUp(program + ".exe").forbidden_link;
}

// Callers fill in the item at once. What must refer to it later uses its index, as installed_by
// does, because items_ goes on growing.
PlanItem& PlannedInstallation::Add(PlanItem::Action action) {
  PlanItem& item = items_.emplace_back();
  item.line = line_;
  item.action = action;
  return item;
}

platform::Result PlannedInstallation::Fail(const std::string& path, int error) {
  failure_ = platform::IoError(error, path).what();
  return Result::Failed(error);
}

platform::Result PlannedInstallation::PlanMakeFolder(const Change& change) {
  const platform::ResolvedPath lookup = LookUp(change.path);
  const std::string& resolved = lookup.path;
  // A link that may not be followed is no folder to make anything in (installation_links.h).
  if (lookup.forbidden_link) return Fail(resolved, EACCES);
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
  return Result();
}

platform::Result PlannedInstallation::PlanInstall(const Change& change) {
  const platform::ResolvedPath resolved = LookUp(change.path);
  const std::string& target = resolved.path;
  if (resolved.forbidden_link) return Fail(target, EACCES);
  const Node old = Current(resolved);
  Node installed;
  installed.kind = Node::Kind::File;
  PlanItem::Action action = PlanItem::Action::Create;
  if (old.kind == Node::Kind::Absent) {
    if (Current(platform::ParentFolder(target)).kind != Node::Kind::Folder)
      return Fail(target, ENOENT);
  } else {
    if (const int error = WritableError(old)) return Fail(target, error);
    action = PlanItem::Action::Replace;
    installed.mode_of = old.mode_of;  // a replaced file keeps its permission bits
  }
  installed.installed_by = items_.size();  // the item added next
  Set(target, installed);
  PlanItem& item = Add(action);
  item.source = platform::ResolvePath(run_, change.source);
  item.target = target;
  item.reason = std::move(reason_);
  reason_.clear();
  return Result();
}

platform::Result PlannedInstallation::PlanDelete(const Change& change) {
  const platform::ResolvedPath resolved = LookUp(change.path);
  const std::string& target = resolved.path;
  const Node::Kind kind = Current(resolved).kind;
  // Failing as the run's deletion fails, with the same errno.
  if (kind == Node::Kind::Absent || kind == Node::Kind::Folder) {
    return Result::Failed(kind == Node::Kind::Absent ? ENOENT : EISDIR);
  }
  if (resolved.forbidden_link) return Result::Failed(EACCES);
  Set(target, Node{});
  PlanItem& item = Add(PlanItem::Action::Delete);
  item.target = target;
  item.reason = std::move(reason_);
  reason_.clear();
  return Result();
}

platform::Result PlannedInstallation::PlanMove(const Change& change, bool keep_source) {
  const platform::ResolvedPath from_resolved = LookUp(change.source);
  const platform::ResolvedPath to_resolved = LookUp(change.path);
  const std::string& from = from_resolved.path;
  const std::string& to = to_resolved.path;
  // As a run refuses it: loudly, as a read-only history or Server.ini stops the run.
  if (from_resolved.forbidden_link) throw platform::IoError(EACCES, from);
  if (to_resolved.forbidden_link) throw platform::IoError(EACCES, to);
  const Node moved = Current(from_resolved);
  std::string refusal;
  int error = 0;  // as the run's rename tells it; its copy tells none
  if (moved.kind != Node::Kind::File) {
    refusal = "die Datei fehlt";
    error = ENOENT;
  } else if (Current(to_resolved).kind != Node::Kind::Absent) {
    refusal = "das Ziel besteht schon";
    error = EEXIST;
  } else if (Current(platform::ParentFolder(to)).kind != Node::Kind::Folder) {
    refusal = "der Ordner des Ziels fehlt";
    error = ENOENT;
  }
  PlanItem& item =
      Add(refusal.empty() ? (keep_source ? PlanItem::Action::Copy : PlanItem::Action::Rename)
                          : PlanItem::Action::Skip);
  item.source = from;
  item.target = to;
  item.reason = refusal;
  if (!refusal.empty()) return Result::Failed(keep_source ? 0 : error);
  Set(to, moved);  // a copy gets the source's bytes and permission bits
  if (!keep_source) Set(from, Node{});
  return Result();
}

void PlannedInstallation::PlanWriteKey(const Change& change) {
  const platform::ResolvedPath resolved = LookUp(change.path);
  const std::string& target = resolved.path;
  if (resolved.forbidden_link) throw platform::IoError(EACCES, target);
  const Node old = Current(resolved);
  std::string bytes;
  if (old.kind == Node::Kind::Absent) {
    // A missing file is created, in a folder that must be there.
    if (Current(platform::ParentFolder(target)).kind != Node::Kind::Folder)
      throw platform::IoError(ENOENT, target);
  } else {
    if (const int error = WritableError(old)) throw platform::IoError(error, target);
    std::optional<std::string> read = IniBytesOf(old);
    if (!read) throw platform::IoError(errno, target);
    // Starts from the bytes as planned so far, so a second key written to the same file keeps the
    // first. A missing file starts from an empty text.
    bytes = std::move(*read);
  }
  Node written;
  written.kind = Node::Kind::File;
  // Shared and constant, so nodes copied by a planned move or copy can use the same text; a later
  // write makes a new one and leaves the others alone.
  written.bytes = std::make_shared<const std::string>(
      platform::WithIniValue(bytes, change.section, change.key, change.value));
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
  const platform::ResolvedPath resolved = LookUp(change.path);
  const std::string& target = resolved.path;
  if (resolved.forbidden_link) throw platform::IoError(EACCES, target);
  // A missing target counts as an error here, ENOENT, so appending does not create the file as
  // writing a key does.
  if (const int error = WritableError(Current(resolved))) throw platform::IoError(error, target);
  PlanItem& item = Add(PlanItem::Action::AppendLine);
  item.target = target;
  item.value = change.value;
}

void PlannedInstallation::AtLine(int line) {
  line_ = line;
  // A reason that no item of the previous line took must not turn up at this one.
  reason_.clear();
}

void PlannedInstallation::Skipped(std::string_view source, std::string_view reason) {
  PlanItem& item = Add(PlanItem::Action::Skip);
  item.source = platform::ResolvePath(run_, source);
  item.reason = reason;
}

void PlannedInstallation::MediumChanged(std::string_view source_dir) {
  Add(PlanItem::Action::Medium).source = source_dir;
}

void PlannedInstallation::PutBackFirst(std::string_view record, std::string_view reason) {
  PlanItem& item = Add(PlanItem::Action::PutBack);
  item.target = record;
  item.reason = reason;
}

void PlannedInstallation::Stopped(std::string_view reason) {
  // Only the first stop is recorded, since that is where the run ends. Later calls leave the list
  // as it is.
  if (stopped_) return;
  stopped_ = true;
  PlanItem& item = Add(PlanItem::Action::Stop);
  item.reason = reason;
  if (!failure_.empty()) item.reason += " (" + failure_ + ")";
}

}  // namespace setup::copy
