#include "copy/install_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "copy/block_transfer.h"
#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/folder_index.h"
#include "platform/io_error.h"
#include "platform/non_regular_file.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::copy {
namespace {

using platform::IoError;
using platform::UniqueFd;

}  // namespace

void PrepareGauge(platform::RunState& run, TProgressForm& progress, std::string_view path) {
  const auto entry = platform::FindEntry(run, path);
  progress.SetMaxByte(entry ? entry->size : 0);
  progress.SetCurByte(0);
  progress.MarkGaugePrepared();
}

bool cpyfile(platform::RunState& run, TProgressForm& progress, const std::string& source,
             const std::string& target) {
  Screen& screen = progress.screen();
  platform::Env& env = run.env;
  UniqueFd in = platform::OpenUnlessNonRegular(run, platform::ResolvePath(run, source), O_RDONLY);
  struct stat source_stat;
  if (in.valid() && env.FdStat(in.get(), &source_stat) != 0) throw IoError(errno, source);
  if (!in.valid()) {
    screen.ShowMessage(MessageKind::Error,
                       "(cpyfile)Fehler beim Öffnen der Quelldatei(" + source + ")", Buttons::Ok);
    return false;
  }

  // An existing target is tested for writing where it would have been opened, without
  // emptying it; the copy itself goes to a temporary file beside it. An earlier copy to the
  // same target that still waits in the batch is superseded by this one, not waited for.
  const platform::ResolvedPath resolved = platform::LookUpFileToReplace(run, target);
  const std::string& resolved_target = resolved.path;
  platform::ReplacementFile out(run);
  // A target that the lookup found missing has nothing to test and no permissions to keep.
  int open_error = resolved.forbidden_link ? EACCES
                   : resolved.absent       ? 0
                                           : platform::WritableError(run, resolved_target);
  if (open_error == ENOENT) open_error = 0;
  if (open_error == 0 && !out.Create(resolved_target)) open_error = errno;
  if (open_error != 0) {
    screen.ShowMessage(MessageKind::Error,
                       "(cpyfile)Fehler beim Öffnen der Zieldatei" + std::to_string(open_error),
                       Buttons::Ok);
    return false;
  }

  // A source that changes while it is copied is not installed: its size at the end, and the
  // bytes read, must both equal its size at the start.
  const off_t size_at_start = source_stat.st_size;
  off_t total_read = 0;
  bool source_changed = false;
  // The bytes move in large chunks; the gauge and the deliveries go by the block.
  BlockTransfer transfer(run, in.get(), out.fd(), kBlockSize, source, target);
  std::size_t n_read = 0;
  std::size_t n_written = 0;
  for (;;) {
    const BlockTransfer::Pass pass = transfer.Next();
    n_read = pass.read;
    n_written = pass.written;
    total_read += static_cast<off_t>(n_read);
    progress.AdvanceGauge(static_cast<std::int64_t>(n_written));
    screen.DeliverPendingMessages();
    if (n_read == 0 || n_written != n_read || progress.Cancelled() == 1) break;
    // A source that grows could be read for ever; more than it held is enough to know.
    if (total_read > size_at_start) {
      source_changed = true;
      break;
    }
  }

  if (n_read == 0) {
    struct stat at_end;
    if (env.FdStat(in.get(), &at_end) != 0) throw IoError(errno, source);
    source_changed = total_read != size_at_start || at_end.st_size != size_at_start;
  }
  if (!in.Close()) throw IoError(errno, source);
  // Only a copy that read the unchanged source to its end is complete; anything else leaves
  // the old target as it was.
  if (n_read == 0 && !source_changed) {
    // The replaced file keeps its permission bits; a new one gets those of a new file. A target
    // that cannot be looked at is not replaced: the bits of a new file might open to everyone
    // what only its owner could read.
    mode_t mode = platform::NewFileMode(env);
    struct stat st;
    if (!resolved.absent) {
      if (env.Stat(resolved_target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
      } else if (errno != ENOENT) {
        const int error = errno;
        out.Discard();
        throw IoError(error, resolved_target);
      }
    }
    out.Commit(mode);
  } else {
    out.Discard();
  }
  return !source_changed && n_written == n_read;
}

bool InstallFile(TProgressForm& progress, TargetInstallation& installation,
                 const std::string& source, const std::string& target) {
  Screen& screen = progress.screen();
  platform::RunState& run = installation.Run();
  if (!progress.GaugePrepared()) {
    screen.ShowMessage(MessageKind::Warning, "Die Variable MaxByte wurde nicht gesetzt!",
                       Buttons::Ok);
    progress.Cancel();
    return false;
  }

  // The folder as the message shows it, with its delimiter, and as a path of its own.
  const std::string folder = platform::FolderWithDelimiter(target);
  const std::string folder_path = platform::ParentFolder(target);
  if (!folder.empty() && !installation.DirectoryExists(folder_path) &&
      !installation.MakeFolder(folder_path)) {
    const Answer answer = screen.ShowMessage(MessageKind::Confirmation,
                                             "Fehler beim erstellen des Verzeichnisses " + folder +
                                                 ".Möchten sie die Installation abbrechen ?",
                                             Buttons::YesNo);
    if (answer == Answer::Yes) {
      progress.Cancel();
      return false;
    }
    // The user may have made room for the folder meanwhile.
    platform::ForgetIndexedFolders(run);
  }

  screen.SetFileName("Kopiere Datei " + source);

  const auto entry = platform::FindEntry(run, source);
  if (!entry) {
    screen.ShowMessage(MessageKind::Error, "Fehler beim Öffnen der Datei " + source, Buttons::Ok);
    return false;
  }
  if (entry->is_directory) return true;

  while (!installation.PlaceFile(source, target)) {
    const Answer answer = screen.ShowMessage(
        MessageKind::Confirmation, "Fehler beim kopieren.Möchten sie die Installation abbrechen ?",
        Buttons::YesNo);
    if (answer == Answer::Yes) {
      progress.Cancel();
      return false;
    }
    // Before trying again: the user may have mended the medium or the installation.
    platform::ForgetIndexedFolders(run);
  }
  return true;
}

}  // namespace setup::copy
