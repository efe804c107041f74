// A file of the backup read piece by piece through the environment (platform/env.h), as a
// stream buffer: the journal and the manifest of a large update are never held whole, and
// their parsers read a file and a string of bytes alike.
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/run_state.h"
#include "platform/unique_fd.h"

namespace setup::backup {

class FileReadBuffer final : public std::streambuf {
 public:
  // The regular file `path` opened for reading; nothing when it cannot be opened or is a
  // FIFO, socket or device (no open may block), errno then telling why.
  // It is read through the run's environment.
  static std::unique_ptr<FileReadBuffer> Open(platform::RunState& run, const std::string& path);

  FileReadBuffer(const FileReadBuffer&) = delete;
  FileReadBuffer& operator=(const FileReadBuffer&) = delete;

 protected:
  // Throws platform::IoError when a read fails, so that a file that cannot be read is never
  // taken for one that ends there.
  int_type underflow() override;
  // Only to the start (a reader that reads the file twice).
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  FileReadBuffer(platform::Env& env, platform::UniqueFd fd, std::string path);

  platform::Env& env_;
  platform::UniqueFd fd_;
  std::string path_;
  std::vector<char> buffer_;
};

}  // namespace setup::backup
