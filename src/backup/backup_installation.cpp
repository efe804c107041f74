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
  // the changes that write through a symbolic link, the file it points to.
  switch (change.kind) {
    case Change::Kind::MakeFolder:
      recorder_.BeforeFolder(platform::ResolvePath(change.path));
      break;
    case Change::Kind::PlaceFile:
      // The new file replaces the old one by a rename; the old one is never written again.
      recorder_.BeforeFile("install", platform::ResolveFileToWrite(change.path), Keep::Link);
      break;
    case Change::Kind::DeleteFile:
      recorder_.BeforeFile("delete", platform::ResolvePath(change.path), Keep::Link);
      break;
    case Change::Kind::RenameFile:
      // The renamed file lives on under its new name, where it may be appended to.
      recorder_.BeforeFile("rename", platform::ResolvePath(change.source), Keep::Copy);
      recorder_.BeforeFile("rename", platform::ResolvePath(change.path), Keep::Link);
      break;
    case Change::Kind::CopyFile:
      recorder_.BeforeFile("copy", platform::ResolvePath(change.path), Keep::Link);
      break;
    case Change::Kind::WriteKey:
      recorder_.BeforeFile("write-key", platform::ResolveFileToWrite(change.path), Keep::Copy);
      break;
    case Change::Kind::AppendLine:
      recorder_.BeforeFile("append", platform::ResolveFileToWrite(change.path), Keep::Copy);
      break;
    case Change::Kind::StartProgram:
      // What the follow-up programs do is theirs; the backup does not cover it.
      break;
  }
}

bool BackupInstallation::Apply(const Change& change) {
  Record(change);
  // An installed file takes its name with its group, after BeforeRenames; every other change
  // takes effect at once, so its records go to the disk now.
  if (change.kind != Change::Kind::PlaceFile) recorder_.MakeDurable();
  bool result = false;
  try {
    result = ForwardingInstallation::Apply(change);
  } catch (...) {
    // A failed change may have taken effect in part; what it left is recorded all the same,
    // unless that fails too, and then the restore takes the change for unconfirmed.
    try {
      recorder_.Confirm();
    } catch (...) {
    }
    throw;
  }
  // What the change left, unless it is an installed file that waits for its group.
  recorder_.Confirm();
  return result;
}

void BackupInstallation::BeforeRenames() { recorder_.MakeDurable(); }

void BackupInstallation::AfterRenames() noexcept {
  try {
    recorder_.Confirm();
  } catch (...) {
    // The paths stay unconfirmed for now: the next confirmation tries them again, and the
    // restore takes an unconfirmed change for one that may or may not have happened.
  }
}

}  // namespace setup::backup
