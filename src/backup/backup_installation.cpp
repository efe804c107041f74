#include "backup/backup_installation.h"

#include "platform/file_bytes.h"
#include "platform/paths.h"

namespace setup::backup {
namespace {

using copy::Change;
using Keep = BackupRecorder::Keep;

}  // namespace

void BackupInstallation::Record(const Change& change) {
  // The backup names each path as the change will find it on disk: matched by case, and for
  // the changes that write through a symbolic link, the file it points to. A path that passes
  // through a link the installation may not follow is refused by the change itself: nothing
  // happens there, so nothing is recorded for it.
  const auto path_of = [this](const std::string& path) { return platform::LookUpPath(run_, path); };
  const auto file_of = [this](const std::string& path) {
    return platform::LookUpFileToWrite(run_, path);
  };
  const auto record = [this](const platform::ResolvedPath& resolved, std::string_view what,
                             Keep keep) {
    if (!resolved.forbidden_link) recorder_.BeforeFile(run_, what, resolved.path, keep);
  };
  switch (change.kind) {
    case Change::Kind::MakeFolder:
      if (const auto folder = path_of(change.path); !folder.forbidden_link) {
        recorder_.BeforeFolder(run_, folder.path);
      }
      break;
    case Change::Kind::PlaceFile:
      // The new file replaces the old one by a rename; the old one is never written again.
      record(file_of(change.path), "install", Keep::Link);
      break;
    case Change::Kind::DeleteFile:
      record(path_of(change.path), "delete", Keep::Link);
      break;
    case Change::Kind::RenameFile: {
      // The renamed file lives on under its new name, where it may be appended to. A rename
      // of which either side is refused changes neither.
      const auto from = path_of(change.source);
      const auto to = path_of(change.path);
      if (from.forbidden_link || to.forbidden_link) break;
      record(from, "rename", Keep::Copy);
      record(to, "rename", Keep::Link);
      break;
    }
    case Change::Kind::CopyFile:
      record(path_of(change.path), "copy", Keep::Link);
      break;
    case Change::Kind::WriteKey:
      record(file_of(change.path), "write-key", Keep::Copy);
      break;
    case Change::Kind::AppendLine:
      record(file_of(change.path), "append", Keep::Copy);
      break;
    case Change::Kind::StartProgram:
      // What the follow-up programs do is theirs; the backup does not cover it.
      break;
  }
}

platform::Result BackupInstallation::Apply(const Change& change) {
  Record(change);
  // An installed file takes its name with its group, after BeforeRenames; every other change
  // takes effect at once, so its records go to the disk now.
  if (change.kind != Change::Kind::PlaceFile) recorder_.MakeDurable(run_);
  platform::Result result;
  try {
    const ApplyingChange applying(applying_);
    result = ForwardingInstallation::Apply(change);
  } catch (...) {
    // A failed change may have taken effect in part; what it left is recorded all the same,
    // unless that fails too, and then the restore takes the change for unconfirmed.
    try {
      recorder_.Confirm(run_);
    } catch (...) {
    }
    throw;
  }
  // What the change left, unless it is an installed file that waits for its group.
  recorder_.Confirm(run_);
  return result;
}

void BackupInstallation::BeforeRenames() { recorder_.MakeDurable(run_); }

void BackupInstallation::AfterRenames() noexcept {
  try {
    // During a change (a question in the middle of a copy puts the waiting files in place)
    // only the files put in place are confirmed: the change in hand has not left anything yet.
    if (applying_) {
      recorder_.ConfirmPlaced(run_);
    } else {
      recorder_.Confirm(run_);
    }
  } catch (...) {
    // The paths stay unconfirmed for now: the next confirmation tries them again, and the
    // restore takes an unconfirmed change for one that may or may not have happened.
  }
}

}  // namespace setup::backup
