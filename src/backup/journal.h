// The journal of a backup: one JSON object per line in <backup>/journal.jsonl. Each line is
// appended and made durable before the change it announces, so the journal describes every
// change that may have happened at every moment, also after the run was killed. A last line
// cut short by a kill or a power cut is ignored: the change it was to announce had not begun.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "backup/path_state.h"
#include "platform/io_error.h"
#include "platform/run_state.h"

namespace setup::backup {

// The files of a backup folder.
inline constexpr char kJournalName[] = "journal.jsonl";
inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kStoreName[] = "files";  // the kept versions

// A backup folder that cannot be used. It is an input/output error to whoever handles those,
// with the errno that tells why (EBADMSG for a file that is not what the backup needs there or
// is damaged, EFBIG for one beyond the limits of a restore, the read's own errno for one that
// cannot be read) and the path of that file; what() is the German text for the user.
class BackupError : public platform::IoError {
 public:
  BackupError(int code, const std::string& path, const std::string& message)
      : IoError(code, path, message) {}
};

struct JournalRecord {
  enum class Type {
    Header,  // the first line: which installation is backed up
    Change,  // the update is about to change `path`
    Done,    // the change of `path` announced last has been carried out (or refused)
  };
  Type type = Type::Change;
  std::string target;  // Header: the installation, as a whole path
  // Change: what the update does, for people reading the backup: "folder", "install",
  // "delete", "rename", "copy", "write-key", "append".
  std::string change;
  std::string path;                 // Change, Done: relative to the installation
  std::optional<PathState> before;  // Change: present on the first change of `path`
  PathState after;                  // Done: what `path` holds now

  bool operator==(const JournalRecord&) const = default;
};

// The record as one line of JSON, without the line end.
std::string EncodeRecord(const JournalRecord& record);

// The records of the journal `path`, in order; none when it holds no whole line (the run was
// killed before its header was written, so it had changed nothing). Throws BackupError when
// it cannot be read, its first line is not a header, or a line other than a cut-short last one
// is not a record.
std::vector<JournalRecord> ReadJournal(platform::RunState& run, const std::string& path);

// ReadJournal one record at a time: hands each record to `each` as it is read, so that the
// journal of a large update is never held whole. Throws as ReadJournal does; `each` may have
// seen records before a later line turns out to be damaged.
void ReadJournal(platform::RunState& run, const std::string& path,
                 const std::function<void(JournalRecord&&)>& each);

// ReadJournal on the bytes that `in` holds, named `path` in what it throws: the reading of a
// journal without its file, for a journal held elsewhere (a test, a fuzz target).
void ParseJournal(std::istream& in, const std::string& path,
                  const std::function<void(JournalRecord&&)>& each);

}  // namespace setup::backup
