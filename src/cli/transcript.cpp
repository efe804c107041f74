#include "cli/transcript.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace setup::cli {

namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes at the start of `text` (which begins with a byte of 0x80 or more) belong
// together: a well-formed UTF-8 sequence (*well_formed true), or else the longest start of
// one that cannot be completed, at least one byte (*well_formed false), which becomes one
// U+FFFD.
std::size_t Utf8Unit(std::string_view text, bool* well_formed) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t need = 0;  // continuation bytes
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  }
  std::size_t length = 1;
  while (length <= need && length < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[length]);
    if (c < (length == 1 ? low : 0x80) || c > (length == 1 ? high : 0xBF)) break;
    ++length;
  }
  *well_formed = need > 0 && length == need + 1;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text.front();
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Paths may hold bytes that are not UTF-8; the transcript stays valid UTF-8.
      bool well_formed = false;
      const std::size_t length = Utf8Unit(text, &well_formed);
      if (well_formed) {
        out += text.substr(0, length);
      } else {
        out += kReplacementCharacter;
      }
      text.remove_prefix(length);
      continue;
    }
    text.remove_prefix(1);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

JsonLine::JsonLine(std::string_view event) : text_("{\"event\":" + JsonString(event)) {}

// Appended piece by piece: GCC 12 at -O3 takes "," + text for an overlapping copy (a false
// -Wrestrict).
void JsonLine::Key(std::string_view key) {
  text_ += ',';
  text_ += JsonString(key);
  text_ += ':';
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  text_ += "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text_ += ',';
    text_ += JsonString(values[i]);
  }
  text_ += "]";
  return *this;
}

JsonLine& JsonLine::AddOptional(std::string_view key, const std::optional<std::string>& value) {
  if (value) return Add(key, std::string_view(*value));
  Key(key);
  text_ += "null";
  return *this;
}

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
