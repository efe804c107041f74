// The installation as a plan of the update sees it. Nothing on disk is changed: no folder, no
// file, no temporary file, no key, no history line, no program. Each change becomes an item of
// the plan, and the reads that follow answer as the installation would be after the changes
// planned so far, so that the same code that decides a run decides the plan: a file installed
// earlier is found by the marker tests, a deleted twin is gone, a renamed history is the
// history, and Server.ini holds the keys written so far (or the file the copy table put in its
// place). Failures that can be foreseen from the installation are planned as a run meets them:
// a folder where a file or a key is to be written, a read-only file, a file where a folder is
// to be made. Failures of the transfer itself (a full disk, an unreadable medium) cannot be.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "copy/target_installation.h"
#include "platform/folder_index.h"
#include "platform/index_overlay.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::copy {

// One step of the plan.
struct PlanItem {
  enum class Action {
    MakeFolder,    // the folder `target` is made
    Create,        // `source` is installed as the new file `target`
    Replace,       // `source` is installed over the existing file `target`
    Delete,        // the file `target` is deleted
    Rename,        // the file `source` is renamed to `target`
    Copy,          // the file `source` is copied to `target`
    WriteKey,      // `key` in `section` of `target` goes from `old_value` to `value`
    AppendLine,    // the line `value` is appended to `target`
    StartProgram,  // the program `target` is started with `args` in `cwd`
    Skip,          // `source` (and `target`, when known) changes nothing, for `reason`
    Stop,          // the run stops here, for `reason`
    Medium,        // the next disk of the medium, in `source`, takes over
    PutBack,       // the unfinished update recorded in `target` is put back first
  };

  int line = 0;  // the copy table's line, counted from 1 in each medium's table; 0 outside it
  Action action = Action::Stop;
  // Absolute paths: on the medium as found there, in the installation as the plan's changes
  // so far resolve them (the names on disk where they exist, else as the core spells them).
  std::string source;
  std::string target;
  std::string reason;  // why: a rule of the installation, or what the user is told
  std::string section;
  std::string key;
  std::optional<std::string> old_value;  // WriteKey: nothing when the key was absent
  std::string value;
  std::vector<std::string> args;
  std::string cwd;
};

// The name of an action in the transcript and the plan's list: "mkdir", "create", "replace",
// "delete", "rename", "copy", "write", "append", "start", "skip", "stop", "medium", "putback".
const char* ActionName(PlanItem::Action action);

class PlannedInstallation : public TargetInstallation {
 public:
  // A plan whose look at the installation goes through `env`, in a run of the plan's own.
  // Programs are planned to start in the process's current directory until a change of
  // directory is planned.
  explicit PlannedInstallation(platform::Env& env);

  platform::RunState& Run() override { return run_; }

  // The plan so far, in order.
  const std::vector<PlanItem>& items() const { return items_; }

  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  std::optional<std::string> ReadKey(std::string_view path, std::string_view section,
                                     std::string_view key) override;
  std::string CurrentDirectory() override { return cwd_; }
  platform::Result ChangeDirectory(std::string_view dir) override;
  // Plans the change and returns what a run would return. Throws platform::IoError where a
  // run would: a key or a line that cannot be written.
  platform::Result Apply(const Change& change) override;

  void AtLine(int line) override;
  void Explain(std::string_view reason) override { reason_ = reason; }
  void Skipped(std::string_view source, std::string_view reason) override;
  // Only the first stop counts: it is where the run ends.
  void Stopped(std::string_view reason) override;
  void MediumChanged(std::string_view source_dir) override;
  void PutBackFirst(std::string_view record, std::string_view reason) override;

 private:
  // What the plan knows of one path that its changes touched.
  struct Node {
    // Other: an entry that is neither a regular file nor a folder (a FIFO, a device, a link
    // that leads nowhere); it is no file to the installer, but it is in the way.
    enum class Kind { Absent, File, Folder, Other };
    Kind kind = Kind::Absent;
    // A file's bytes: its own once a key was written to it (`bytes`), else those of a real file.
    // That is the installation's file `content_file`, or, for a file installed from the medium,
    // the source of the item that installs it (`installed_by`): a plan of many thousand files
    // keeps each path once.
    std::string content_file;
    std::size_t installed_by = kNoItem;
    std::shared_ptr<const std::string> bytes;
    // A file: the real file whose permission bits it has ("" for a new file, which can always
    // be written).
    std::string mode_of;
  };

  // `path` as the run would find it after the planned changes: the platform's own lookup,
  // through the folder index, with the plan's changes laid over it. From the first call on,
  // the plan keeps the folder index: each folder is read once, since nothing on disk changes.
  platform::ResolvedPath LookUp(std::string_view path);
  // The state of the resolved path: from the plan where it touched it, else from the disk.
  Node Current(const platform::ResolvedPath& resolved) const;
  Node Current(std::string_view path) { return Current(LookUp(path)); }
  void Set(const std::string& resolved, Node node);
  static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);

  // 0 when the file (or folder) `node` could be written as a run sees it, else the errno.
  int WritableError(const Node& node) const;
  // The real file that holds the bytes of a file node that has no bytes of its own.
  const std::string& ContentOf(const Node& node) const;
  // The bytes of a file node whose key is written; nothing when it cannot be read. Throws
  // platform::InputTooLarge as an INI file larger than its limit does.
  std::optional<std::string> IniBytesOf(const Node& node) const;

  PlanItem& Add(PlanItem::Action action);
  platform::Result PlanMakeFolder(const Change& change);
  platform::Result PlanInstall(const Change& change);
  platform::Result PlanDelete(const Change& change);
  platform::Result PlanMove(const Change& change, bool keep_source);
  void PlanWriteKey(const Change& change);
  void PlanAppend(const Change& change);
  // Whether a start of `program` would find it behind a link that a run does not follow.
  bool ProgramBehindForbiddenLink(const std::string& program);
  // Notes that the run meets a failure here; a stop that follows carries it.
  platform::Result Fail(const std::string& path, int error);

  // The plan is a run (run_state.h) of its own: the form that plans with it takes its lock and
  // its link rule in this run, so the link rule, the lock and the folder index are the plan's.
  mutable platform::RunState run_;  // looked up in by const members too
  std::optional<platform::FolderIndexScope> folder_index_;
  platform::IndexOverlay overlay_;               // the names the plan added and removed
  std::unordered_map<std::string, Node> nodes_;  // by the overlay's key of each path
  std::vector<PlanItem> items_;
  std::string cwd_;
  int line_ = 0;
  std::string reason_;   // Explain's reason for the next file of the line installed or deleted
  std::string failure_;  // the last failure planned, for the stop that follows it
  bool stopped_ = false;
};

}  // namespace setup::copy
