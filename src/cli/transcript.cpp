#include "cli/transcript.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Transcript::~Transcript() {
  if (owned_) std::fclose(file_);
}

bool Transcript::Open(const std::string& path, const std::vector<std::string>& read_by_run) {
  name_ = path;
  if (path == "-") {
    file_ = stdout;
    return true;
  }
  // Opened without emptying it first, so that a file the run reads is seen before it is lost.
  // Closed on exec, so the programs the update starts cannot write into it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat opened;
  if (fd < 0 || ::fstat(fd, &opened) != 0) {
    if (fd >= 0) ::close(fd);
    refusal_ = path + " kann nicht geschrieben werden";
    return false;
  }
  for (const std::string& read : read_by_run) {
    struct stat st;
    if (::stat(read.c_str(), &st) == 0 && st.st_dev == opened.st_dev &&
        st.st_ino == opened.st_ino) {
      ::close(fd);
      refusal_ = "das Protokoll " + path + " ist die Datei " + read + ", die der Lauf liest";
      return false;
    }
  }
  if ((S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) ||
      (file_ = ::fdopen(fd, "w")) == nullptr) {
    ::close(fd);
    refusal_ = path + " kann nicht geschrieben werden";
    return false;
  }
  owned_ = true;
  return true;
}

void Transcript::Write(const JsonLine& line) {
  if (file_ == nullptr || failed_) return;
  const std::string text = line.Text() + "\n";
  if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0) {
    return;
  }
  failed_ = true;
  // What stays in the buffer would otherwise be tried again at the exit, after later lines
  // were dropped.
  __fpurge(file_);
  std::fprintf(stderr, "setup-cli: das Protokoll %s ist unvollständig: %s\n",
               name_ == "-" ? "(Standardausgabe)" : name_.c_str(), std::strerror(errno));
  std::fflush(stderr);
}

}  // namespace setup::cli
