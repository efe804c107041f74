#include "platform/ini_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/file_bytes.h"
#include "platform/input_limits.h"
#include "platform/io_error.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::platform {
namespace {

constexpr std::size_t kMaxValueLength = 2047;

// One physical line of the file, with its line end kept so that a rewrite is byte-exact. Both
// are views into the file's bytes.
struct Line {
  std::string_view text;
  std::string_view end;  // "\r\n", "\n", "\r" or "" for a last line without one
};

// Finds line ends with memchr rather than byte by byte: every read of a key splits the whole
// file, so this is most of what reading a key costs. The next CR and the next LF are each
// looked for again only once the line start has passed them, so the search stays linear.
class LineEndFinder {
 public:
  explicit LineEndFinder(std::string_view bytes)
      : bytes_(bytes), cr_(Find('\r', 0)), lf_(Find('\n', 0)) {}

  // The position of the first CR or LF at or after `from`, or npos.
  std::size_t Next(std::size_t from) {
    if (cr_ != std::string_view::npos && cr_ < from) cr_ = Find('\r', from);
    if (lf_ != std::string_view::npos && lf_ < from) lf_ = Find('\n', from);
    return std::min(cr_, lf_);
  }

 private:
  std::size_t Find(char c, std::size_t from) const {
    if (from >= bytes_.size()) return std::string_view::npos;
    const void* hit = std::memchr(bytes_.data() + from, c, bytes_.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data())
               : std::string_view::npos;
  }

  std::string_view bytes_;
  std::size_t cr_;  // the next CR found, or npos when there is none further on
  std::size_t lf_;  // the same for LF
};

// The lines of the file one after the other, without copying them: a read looks at each line
// once and stops at the key.
class LineCursor {
 public:
  explicit LineCursor(std::string_view bytes) : bytes_(bytes), ends_(bytes) {}

  // The next line, or false at the end of the file.
  bool Next(Line* line) {
    if (start_ >= bytes_.size()) return false;
    const std::size_t stop = ends_.Next(start_);
    if (stop == std::string_view::npos) {
      *line = {bytes_.substr(start_), bytes_.substr(bytes_.size())};
      start_ = bytes_.size();
      return true;
    }
    std::size_t after = stop + 1;
    if (bytes_[stop] == '\r' && after < bytes_.size() && bytes_[after] == '\n') ++after;
    *line = {bytes_.substr(start_, stop - start_), bytes_.substr(stop, after - stop)};
    start_ = after;
    return true;
  }

 private:
  std::string_view bytes_;
  LineEndFinder ends_;
  std::size_t start_ = 0;
};

// Where `line` (a view into `bytes`) starts in `bytes`.
std::size_t OffsetOf(std::string_view bytes, std::string_view line) {
  return static_cast<std::size_t>(line.data() - bytes.data());
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  const std::size_t close = t.find(']');
  return Trim(close == std::string_view::npos ? t : t.substr(0, close));
}

// Position of the "=" of a "key=value" line whose key is `key`, or npos for any other line.
std::size_t KeyEquals(std::string_view text, std::string_view key) {
  const std::string_view t = Trim(text);
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::string_view::npos;
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return eq;
  return EqualsIgnoringAsciiCase(Trim(text.substr(0, eq)), key) ? eq : std::string_view::npos;
}

// Where a key lies in the file: its section's header and the key line, if present.
struct Location {
  bool section = false;     // the "[section]" line is there
  std::optional<Line> key;  // the "key=value" line
  // Without the key, the line a new key line follows: the section's last non-blank line (or
  // its header), or without the section the file's last line; nothing in an empty file.
  std::optional<Line> insert_after;
};

Location Find(std::string_view bytes, std::string_view section, std::string_view key) {
  Location where;
  LineCursor cursor(bytes);
  Line line;
  std::optional<Line> last;
  while (cursor.Next(&line)) {
    last = line;
    if (auto name = SectionName(line.text)) {
      if (where.section) return where;  // the next section ends the first matching one
      if (EqualsIgnoringAsciiCase(*name, section)) {
        where.section = true;
        where.insert_after = line;
      }
      continue;
    }
    if (!where.section) continue;
    if (!Trim(line.text).empty()) where.insert_after = line;
    if (KeyEquals(line.text, key) != std::string_view::npos) {
      where.key = line;  // the first match counts
      return where;
    }
  }
  if (!where.section) where.insert_after = last;
  return where;
}

// The value of a "key=value" line as it is read: trimmed, without a pair of enclosing quotes,
// at most kMaxValueLength characters.
std::string ValueOf(std::string_view text) {
  std::string_view value = Trim(text.substr(text.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return Cp1252ToUtf8(value.substr(0, kMaxValueLength));
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every character is looked at, so a second "0x" or a NUL inside the value makes it no number.
std::optional<std::int32_t> ParseInteger(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Hexadecimal is read as the 32 bits it spells, so FFFFFFFF is -1. Leading zeros are not
    // significant; more than eight significant digits do not fit.
    std::uint32_t value = 0;
    int significant = 0;
    for (const char c : s.substr(2)) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return std::nullopt;
      if (value != 0 || digit != 0) ++significant;
      if (significant > 8) return std::nullopt;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
  }
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : s) {
    if (!IsDecimalDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::string> ReadIniBytes(RunState& run, const std::string& path) {
  std::optional<std::string> bytes = ReadFileBytes(run, path, kMaxIniFileBytes);
  // Only a file that is not there (or is no file) reads as empty, as Windows reads it. A file
  // that is there and cannot be read must not pass for one without the key: the edition or the
  // client level read from it would be the default, and the update would go wrong silently.
  if (!bytes && errno != ENOENT && errno != ENOTDIR && errno != EISDIR) throw IoError(errno, path);
  return bytes;
}

std::optional<std::vector<IniLine>> ReadIniLines(RunState& run, std::string_view path) {
  const std::optional<std::string> bytes = ReadIniBytes(run, ResolvePath(run, path));
  if (!bytes) return std::nullopt;
  std::vector<IniLine> result;
  LineCursor cursor(*bytes);
  for (Line line; cursor.Next(&line);) {
    IniLine& out = result.emplace_back();
    out.number = static_cast<int>(result.size());
    const std::string_view text = line.text;
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty()) {
      out.kind = IniLine::Kind::Blank;
    } else if (trimmed.front() == ';') {
      out.kind = IniLine::Kind::Comment;
    } else if (auto name = SectionName(text)) {
      out.kind = IniLine::Kind::Section;
      out.name = Cp1252ToUtf8(*name);
    } else if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
      out.kind = IniLine::Kind::Key;
      out.name = Cp1252ToUtf8(Trim(text.substr(0, eq)));
      out.value = ValueOf(text);
    } else {
      out.kind = IniLine::Kind::Other;
    }
  }
  return result;
}

std::optional<std::string> IniValue(std::string_view bytes, std::string_view section,
                                    std::string_view key) {
  const Location where = Find(bytes, Utf8ToCp1252(section), Utf8ToCp1252(key));
  if (!where.key) return std::nullopt;
  return ValueOf(where.key->text);
}

std::string WithIniValue(std::string_view bytes, std::string_view section, std::string_view key,
                         std::string_view value) {
  const std::string section_bytes = Utf8ToCp1252(section);
  const std::string key_bytes = Utf8ToCp1252(key);
  const std::string value_bytes = Utf8ToCp1252(value);
  const Location where = Find(bytes, section_bytes, key_bytes);
  std::string out;
  out.reserve(bytes.size() + section_bytes.size() + key_bytes.size() + value_bytes.size() + 8);
  if (where.key) {
    // Keep the key as spelled and the blanks after "=", so only the value changes.
    const std::string_view text = where.key->text;
    std::size_t value_start = text.find('=') + 1;
    while (value_start < text.size() && IsBlank(text[value_start])) ++value_start;
    const std::size_t line_start = OffsetOf(bytes, text);
    out.append(bytes.substr(0, line_start + value_start));
    out.append(value_bytes);
    out.append(bytes.substr(line_start + text.size()));
    return out;
  }
  // The new lines go after the section's last non-blank line, or at the end of the file; a
  // line without a line end (the file's last) gets one first.
  std::size_t split = 0;
  if (where.insert_after)
    split = OffsetOf(bytes, where.insert_after->end) + where.insert_after->end.size();
  out.append(bytes.substr(0, split));
  if (where.insert_after && where.insert_after->end.empty()) out.append("\r\n");
  if (!where.section) out.append("[").append(section_bytes).append("]\r\n");
  out.append(key_bytes).append("=").append(value_bytes).append("\r\n");
  out.append(bytes.substr(split));
  return out;
}

std::optional<std::int32_t> ParseIniInteger(std::string_view text) { return ParseInteger(text); }

std::optional<std::string> IniFile::Lookup(std::string_view section, std::string_view key) const {
  RunState& run = *run_;
  const std::optional<std::string> bytes = ReadIniBytes(run, ResolvePath(run, path_));
  if (!bytes) return std::nullopt;
  return IniValue(*bytes, section, key);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  return Lookup(section, key).value_or(std::string(default_value));
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t default_value) const {
  return ParseInteger(ReadString(section, key, "")).value_or(default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  RunState& run = *run_;
  const ResolvedPath resolved = LookUpFileToWrite(run, path_);
  const std::string& target = resolved.path;
  if (resolved.forbidden_link) throw IoError(EACCES, target);
  mode_t mode = NewFileMode(run.env);
  std::string bytes;
  struct stat st;
  if (run.env.Stat(target.c_str(), &st) == 0) {
    // Windows refuses to write a read-only file, and so do we.
    if (const int error = WritableError(run, target)) throw IoError(error, target);
    mode = st.st_mode & 07777;
    std::optional<std::string> old = ReadIniBytes(run, target);
    if (!old) throw IoError(errno, target);
    bytes = std::move(*old);
  } else if (errno != ENOENT) {
    // Only a file that is not there is made anew; one that cannot be looked at would lose
    // every other key.
    throw IoError(errno, target);
  }
  ReplaceFileAtomically(run, target, WithIniValue(bytes, section, key, value), mode);
}

}  // namespace setup::platform
