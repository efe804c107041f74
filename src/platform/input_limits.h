// How much of each input the installer reads. Every file it reads comes from someone else (the
// medium's author, the administrator, a backup folder), so each line and each file has a limit
// well above what a real one needs, and the reading stays within a few MiB whatever it holds.
// README ("Limits of input") lists them for the user.
#pragma once

#include <cstddef>
#include <string>

#include "platform/io_error.h"

namespace setup::platform {

// Patch.Ini and Server.ini: a real one holds a few KiB. The whole file is read for every key,
// so its size also bounds each of its lines, the lines held at once and the time of a read.
inline constexpr std::size_t kMaxIniFileBytes = 64 * 1024;

// A line of the copy table Update.tab, of a backup's journal and of its manifest. A copy-table
// entry is at most a few hundred bytes, a journal or manifest line one path and its state.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Update.tab: a table of some thousand entries of about a hundred bytes holds a few hundred KiB.
inline constexpr std::size_t kMaxTableFileBytes = 4 * 1024 * 1024;

// The entries of a medium's copy tables together (comments and blank lines not counted): one
// for each file of the medium, so a medium of 16,000 files needs 16,000. The check keeps each
// entry's target to compare it with the later ones.
inline constexpr std::size_t kMaxTableEntries = 32'768;

// The findings --check keeps and prints of a medium; beyond them it counts the rest.
inline constexpr std::size_t kMaxFindings = 1'000;

// The paths of a backup (its manifest's entries, the journal's changed paths): one for each
// file and folder an update changes, so a medium of 16,000 files needs some 16,000. A restore
// holds every path with its states and its checks, about 1.3 KiB each.
inline constexpr std::size_t kMaxBackupPaths = 18'000;

// The changes a backup records, all paths together: a few for each entry of the copy table
// (installing a file, deleting its twin), one for each key and history line written.
inline constexpr std::size_t kMaxBackupChanges = 40'000;

// The history is never refused for its length: it grows over the years and is read a line at a
// time. Of a line longer than kMaxLineBytes only the first kMaxLineBytes are looked at.

// The limit as a person reads it: "64 KiB", "8 MiB".
std::string LimitText(std::size_t bytes);

// An input beyond its limit. It is an input/output error (EFBIG) to whoever handles those;
// what() is the German text for the user, naming the file.
class InputTooLarge : public IoError {
 public:
  // The file `path` is larger than `limit` bytes.
  static InputTooLarge File(const std::string& path, std::size_t limit);
  // Line `line` (1-based) of `path` is longer than `limit` bytes.
  static InputTooLarge Line(const std::string& path, long line, std::size_t limit);
  // Line `line` of `path` is one entry more than the `limit` entries that are read.
  static InputTooLarge Entries(const std::string& path, long line, std::size_t limit);
  // The backup `path` would come to hold more than `limit` `things` ("Pfade", "Änderungen"):
  // more than a restore reads, so the change that needs it is not made.
  static InputTooLarge BackupFull(const std::string& path, std::size_t limit,
                                  const std::string& things);

  // The line that is too long; 0 when the file is too large.
  long line() const { return line_; }

 private:
  InputTooLarge(const std::string& path, long line, const std::string& text);
  long line_;
};

}  // namespace setup::platform
