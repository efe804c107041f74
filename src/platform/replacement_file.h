// A new version of a file, written beside it and put in its place only once complete, so that
// a reader sees either the old or the whole new content and a failure leaves the old file as
// it was (the installed files and Server.ini are replaced this way).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace setup::platform {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~ReplacementFile();

  // Creates an empty temporary file in the folder of `target` (already resolved). Returns
  // false with errno set when it cannot be made.
  bool Create(const std::string& target);

  // The temporary file, open for writing.
  int fd() const { return fd_.get(); }

  // Flushes the temporary file to disk, gives it the permission bits `mode` and renames it
  // over the target. Throws IoError on failure; the target is then unchanged.
  void Commit(mode_t mode);

  // Closes the unfinished temporary file; the destructor removes it. Throws IoError when the
  // close fails.
  void Discard();

 private:
  std::string target_;
  std::string path_;  // the temporary file; empty once committed
  UniqueFd fd_;
};

}  // namespace setup::platform
