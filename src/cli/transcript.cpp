#include "cli/transcript.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/paths.h"
#include "platform/real_path.h"
#include "platform/utf8.h"

namespace setup::cli {

JsonLine::JsonLine(std::string_view event) { object_["event"] = std::string(event); }

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  object_[std::string(key)] = platform::ValidUtf8(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  object_[std::string(key)] = value;
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int value) {
  object_[std::string(key)] = value;
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, const std::vector<std::string>& values) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const std::string& value : values) array.push_back(platform::ValidUtf8(value));
  object_[std::string(key)] = std::move(array);
  return *this;
}

JsonLine& JsonLine::AddOptional(std::string_view key, const std::optional<std::string>& value) {
  if (value) return Add(key, std::string_view(*value));
  object_[std::string(key)] = nullptr;
  return *this;
}

std::string JsonLine::Text() const { return object_.dump(); }

// The transcript file is closed with fd_; a stream of the caller's stays the caller's.
Transcript::~Transcript() = default;

namespace {

using platform::RealPath;

// Where the file `path` is or would be made: its folder and, for a link, what it leads to,
// without links; nothing when its folder does not exist.
std::optional<std::string> PlaceOf(platform::Env& env, const std::string& path) {
  const std::string absolute =
      path.front() == '/' ? path : platform::JoinPath(env.CurrentDirectory(), path);
  const auto folder = RealPath(env, platform::FolderOf(absolute));
  if (!folder) return std::nullopt;
  const std::string place = platform::AppendName(*folder, platform::NameOf(absolute));
  struct stat st;
  if (env.LinkStat(place.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return place;
  // A link that leads nowhere yet would make its file where it leads.
  if (auto real = RealPath(env, place)) return real;
  std::string target(4096, '\0');
  const ssize_t n = env.ReadLinkAt(AT_FDCWD, place.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return PlaceOf(env, target.front() == '/' ? target : platform::AppendName(*folder, target));
}

}  // namespace

bool Transcript::Open(const std::string& path, const std::vector<std::string>& read_by_run,
                      const std::vector<std::string>& folders_of_run) {
  name_ = path;
  if (path == "-") {
    file_ = stdout;
    return true;
  }
  if (path.empty()) {
    refusal_ = path + " kann nicht geschrieben werden";
    return false;
  }
  // Which of `read_by_run` the file `st` is, if any.
  const auto read_as = [this, &read_by_run](const struct stat& file) -> const std::string* {
    for (const std::string& read : read_by_run) {
      struct stat st;
      if (env_.Stat(read.c_str(), &st) == 0 && st.st_dev == file.st_dev &&
          st.st_ino == file.st_ino) {
        return &read;
      }
    }
    return nullptr;
  };
  const auto refuse_read = [this, &path](const std::string& read) {
    refusal_ = "das Protokoll " + path + " ist die Datei " + read + ", die der Lauf liest";
    return false;
  };
  // Checked before it is opened: opening it may make it, in a folder the run works in.
  struct stat existing;
  if (env_.Stat(path.c_str(), &existing) == 0) {
    if (const std::string* read = read_as(existing)) return refuse_read(*read);
  }
  const std::optional<std::string> place = PlaceOf(env_, path);
  if (!place) {
    refusal_ = path + " kann nicht geschrieben werden";
    return false;
  }
  for (const std::string& folder : folders_of_run) {
    const auto real = RealPath(env_, folder);
    if (real && platform::IsInsideFolder(*place, *real)) {
      refusal_ = "das Protokoll " + path + " liegt in " + folder +
                 ", dessen Dateien der Lauf liest oder schreibt";
      return false;
    }
  }
  // Opened without emptying it first, so that a file the run reads is seen before it is lost,
  // and without waiting: a FIFO without a reader is refused rather than waited for. Closed on
  // exec, so the programs the update starts cannot write into it.
  platform::UniqueFd fd(
      env_, env_.Open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  struct stat opened;
  if (!fd.valid() || env_.FdStat(fd.get(), &opened) != 0) {
    refusal_ = path + " kann nicht geschrieben werden";
    return false;
  }
  if (const std::string* read = read_as(opened)) return refuse_read(*read);
  // A device, FIFO or socket is no record; a file with other names (hard links) may be one
  // that the run needs, anywhere.
  if (!S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
    refusal_ = "das Protokoll " + path +
               (S_ISREG(opened.st_mode) ? " hat weitere Namen (harte Verknüpfungen)"
                                        : " ist keine gewöhnliche Datei");
    return false;
  }
  if (env_.Truncate(fd.get(), 0) != 0 ||
      env_.SetStatusFlags(fd.get(), env_.GetStatusFlags(fd.get()) & ~O_NONBLOCK) != 0) {
    refusal_ = path + " kann nicht geschrieben werden";
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

void Transcript::Write(const JsonLine& line) {
  if (!writing()) return;
  const std::string text = line.Text() + "\n";
  if (fd_.valid()) {
    if (platform::WriteAll(env_, fd_.get(), text)) return;
  } else if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
             std::fflush(file_) == 0) {
    return;
  }
  failed_ = true;
  // What stays in the buffer would otherwise be tried again at the exit, after later lines
  // were dropped.
  if (file_ != nullptr) __fpurge(file_);
  std::fprintf(stderr, "setup-cli: das Protokoll %s ist unvollständig: %s\n",
               name_ == "-" ? "(Standardausgabe)" : name_.c_str(), std::strerror(errno));
  std::fflush(stderr);
}

}  // namespace setup::cli
