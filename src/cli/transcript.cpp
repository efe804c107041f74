#include "cli/transcript.h"

namespace setup::cli {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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

void JsonLine::Key(std::string_view key) { text_ += "," + JsonString(key) + ":"; }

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
    text_ += (i == 0 ? "" : ",") + JsonString(values[i]);
  }
  text_ += "]";
  return *this;
}

Transcript::~Transcript() {
  if (owned_) std::fclose(file_);
}

bool Transcript::Open(const std::string& path) {
  if (path == "-") {
    file_ = stdout;
    return true;
  }
  file_ = std::fopen(path.c_str(), "w");
  owned_ = file_ != nullptr;
  return owned_;
}

void Transcript::Write(const JsonLine& line) {
  if (file_ == nullptr) return;
  std::fputs((line.Text() + "\n").c_str(), file_);
  std::fflush(file_);
}

}  // namespace setup::cli
