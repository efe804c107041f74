// The machine-readable record of a setup-cli run: one JSON object per line, written and
// flushed as each event happens, so another process can follow the file during the run.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/unique_fd.h"

namespace setup::cli {

// One event line under construction: {"event":NAME,...}, its fields in the order they were
// added. Every text is made valid UTF-8 first (platform::ValidUtf8: what is not UTF-8, e.g. in
// a path, becomes U+FFFD).
class JsonLine {
 public:
  explicit JsonLine(std::string_view event);
  JsonLine& Add(std::string_view key, std::string_view value);
  JsonLine& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonLine& Add(std::string_view key, bool value);
  JsonLine& Add(std::string_view key, int value);
  JsonLine& Add(std::string_view key, const std::vector<std::string>& values);
  // The text, or null when there is none.
  JsonLine& AddOptional(std::string_view key, const std::optional<std::string>& value);
  // The finished line, without its line end: compact, UTF-8 as it is, a carriage return as \r.
  std::string Text() const;

 private:
  nlohmann::ordered_json object_;
};

class Transcript {
 public:
  // A transcript whose file is opened and written through `env`.
  explicit Transcript(platform::Env& env) : env_(env) {}
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Writes to `path`, or to standard output for "-". Returns false, with the reason in
  // refusal(), if it cannot be opened, or if opening it could empty or block on what the run
  // needs: a file in one of `folders_of_run` (the installation, the medium, the backup; checked
  // before anything is made there), one of the files in `read_by_run` (the same file by
  // whatever name), a file with other names (hard links), or anything but a regular file
  // (a FIFO, a device). It is opened without waiting. The file is not inherited by programs
  // the run starts.
  bool Open(const std::string& path, const std::vector<std::string>& read_by_run = {},
            const std::vector<std::string>& folders_of_run = {});
  const std::string& refusal() const { return refusal_; }
  // Writes to `file`, an open stream of the caller's (the desktop helper's standard error,
  // which only the user's process that started it reads).
  void WriteTo(std::FILE* file) { file_ = file; }

  // Writes the line and flushes it; does nothing when no transcript was asked for. The first
  // write that fails is reported on standard error, and nothing is written after it: the
  // transcript is what was written before the failure.
  void Write(const JsonLine& line);
  // True iff a line written now would be written: lets a caller skip building lines that
  // nobody asked for.
  bool writing() const { return (file_ != nullptr || fd_.valid()) && !failed_; }

  // False once a write has failed: the record of the run is incomplete.
  bool complete() const { return !failed_; }

 private:
  platform::Env& env_;
  // The file opened by Open, written through env_; or else a stream of the caller's (standard
  // output, the helper's standard error).
  platform::UniqueFd fd_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string name_;  // as given, for the message
  std::string refusal_;
};

}  // namespace setup::cli
