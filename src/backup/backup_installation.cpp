#include "backup/backup_installation.h"

#include "platform/file_bytes.h"
#include "platform/paths.h"
#include "platform/replacement_batch.h"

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
    case Change::Kind::InstallFile:
      // The new file replaces the old one by a rename; the old one is never written again.
      recorder_.BeforeFile("install", platform::ResolveForWriting(change.path), Keep::Link);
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
      recorder_.BeforeFile("write-key", platform::ResolveForWriting(change.path), Keep::Copy);
      break;
    case Change::Kind::AppendLine:
      recorder_.BeforeFile("append", platform::ResolveForWriting(change.path), Keep::Copy);
      break;
    case Change::Kind::StartProgram:
      // What the follow-up programs do is theirs; the backup does not cover it.
      break;
  }
}

bool BackupInstallation::Apply(const Change& change) {
  Record(change);
  bool result = false;
  try {
    result = ForwardingInstallation::Apply(change);
  } catch (...) {
    // A failed change may have taken effect in part; what it left is recorded all the same,
    // unless that fails too, and then the restore takes the change for unconfirmed.
    try {
      Confirm();
    } catch (...) {
    }
    throw;
  }
  Confirm();
  return result;
}

void BackupInstallation::Confirm() {
  // What the change left is read from disk: an installed file that waits to be put in place
  // with others (replacement_batch.h) is put there first.
  platform::PutWaitingReplacementsInPlace();
  recorder_.Confirm();
}

}  // namespace setup::backup
