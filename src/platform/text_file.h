// Text files as the installer reads and appends them: single-byte lines that end at CR LF or
// at a lone CR. A line feed alone is ordinary text. The text ends at the physical end of the
// file or at the first Ctrl-Z (0x1A), whichever comes first.
#pragma once

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace setup::platform {

class Env;
struct RunState;

// What a TextFileReader reads at most (input_limits.h); by default everything.
struct TextLimits {
  std::size_t file_bytes = std::string::npos;  // beyond it the file is refused
  std::size_t line_bytes = std::string::npos;  // a line beyond it is refused or cut
  // Whether a longer line is cut to line_bytes (the rest of it passed over, the history) instead
  // of refused (the copy table).
  bool cut_long_lines = false;
};

// Reads a text file line by line, giving each line's bytes without its line end.
class TextFileReader {
 public:
  // A reader of files in `run`.
  explicit TextFileReader(RunState& run, TextLimits limits = {}) : run_(&run), limits_(limits) {}

  // Opens `path` for reading; other readers and writers may have it open too. Returns true iff
  // it is a regular file (or a symbolic link to one) that could be opened; errno then tells why
  // not (EISDIR for a directory, EFBIG for a file larger than the limit). A FIFO, socket or
  // device does not open and counts as absent (non_regular_file.h). Closes any file opened
  // before.
  bool Open(std::string_view path);

  // The file opened last, as resolved.
  const std::string& path() const { return path_; }

  bool IsOpen() const { return fd_.valid(); }

  // Closes the file. Returns false if closing failed.
  bool Close();

  // True iff no line is left: the physical end of the file or a Ctrl-Z comes next. Throws
  // IoError when the file cannot be read to find out.
  bool AtEnd();

  // Reads the next line into *line. Returns true iff it was read without failure; when reading
  // fails, *line holds what was read of it before (possibly nothing) and false is returned. At
  // the end of the text the line is empty. A line longer than the limit throws InputTooLarge,
  // unless long lines are cut; a file that grows beyond its limit while it is read throws it too.
  bool ReadLine(std::string* line);

 private:
  // Closes the file just opened and sets errno to `error`; returns false.
  bool Refuse(int error);
  // Makes at least one unread byte available unless the end is reached. Returns false when
  // the read failed.
  bool Fill();
  // The next byte, or -1 at the end of the text.
  int Peek() const;
  // The position in the buffer of the first `c` among the unread bytes, or the buffer's end.
  std::size_t FindInBuffer(char c) const;

  RunState* run_ = nullptr;
  Env* env_ = nullptr;  // of the file opened last, which it is read in
  TextLimits limits_;
  UniqueFd fd_;
  std::string path_;
  std::size_t bytes_read_ = 0;  // of the file, for its limit
  long lines_read_ = 0;         // for the number of a line that is too long
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool physical_end_ = false;
};

// Appends `line` and CR LF to the existing text file `path`. A Ctrl-Z within the last 128
// bytes of the file cuts the file at the first such byte, so the new line takes the place of
// an end-of-file mark. The file is replaced as a whole, keeping its permission bits: a reader
// sees it either as it was or with the line. Throws IoError, leaving the file as it was, if it
// is missing, read-only (a file without any write permission counts as such, even for root),
// or cannot be read or written, for instance on a full disk.
void AppendLine(RunState& run, std::string_view path, std::string_view line);

}  // namespace setup::platform
