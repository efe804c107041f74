// An INI profile file (Patch.Ini, Server.ini) read and written with the semantics of the
// Windows profile functions the installer was made for:
//  - section and key names match without regard to ASCII case; the first match counts;
//  - blanks and tabs around names and values are trimmed, and a value enclosed in a pair of
//    double or single quotes loses them;
//  - a missing file, section or key reads as the default; a key with nothing after "=" reads
//    as the empty text; a file that is there but cannot be read throws IoError, since its
//    keys are not known to be missing;
//  - values are read up to 2047 characters;
//  - every read and write goes to the file on disk at that moment; nothing is cached;
//  - a file larger than kMaxIniFileBytes (input_limits.h) is not read: every read and write
//    throws InputTooLarge.
// The file holds Windows-1252 bytes; names, values and defaults here are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::platform {

class Env;
struct RunState;

// The bytes of the INI file `path` (already resolved); nothing when there is no file at
// `path` (a folder, FIFO, socket or device counts as none). Throws IoError when the file is
// there but cannot be read, and InputTooLarge when it is larger than kMaxIniFileBytes.
std::optional<std::string> ReadIniBytes(RunState& run, const std::string& path);

// One physical line of an INI file as the reader takes it.
struct IniLine {
  enum class Kind {
    Blank,    // nothing but blanks and tabs
    Comment,  // starts with ";" after blanks
    Section,  // "[name]"
    Key,      // "name=value"
    Other,    // anything else; the reader passes over it
  };
  int number = 0;  // 1-based
  Kind kind = Kind::Blank;
  std::string name;   // Section: the section's name; Key: the key's name
  std::string value;  // Key: the value as ReadString gives it
};

// The lines of the INI file `path` (found without regard to case), classified as ReadString
// sees them; lines end at CR LF, CR or LF. Nothing when there is no such file; IoError when it
// cannot be read.
std::optional<std::vector<IniLine>> ReadIniLines(RunState& run, std::string_view path);

class IniFile {
 public:
  // The file `path`, read and written in `run`.
  IniFile(RunState& run, std::string path) : run_(&run), path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The value of `key` in `section`, or `default_value` when the file, the section or the key
  // is missing. Throws IoError when the file is there but cannot be read.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

  // The value of `key` in `section`, or nothing when the file, the section or the key is
  // missing. Throws IoError when the file is there but cannot be read.
  std::optional<std::string> Lookup(std::string_view section, std::string_view key) const;

  // The value read as an integer: a leading "0x" or "0X" marks hexadecimal digits, of which at
  // most eight may follow the leading zeros (their 32 bits are the value); otherwise a signed
  // decimal number that fits 32 bits. Every character of the value must belong to the number.
  // A missing value, or one that is not such a number, gives `default_value`.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t default_value) const;

  // Sets `key` in `section` to `value`. An existing key's value is replaced where it stands; a
  // missing key is added at the end of its section, a missing section at the end of the file
  // (and a missing file is created). Every other byte of the file stays as it was, and the file
  // is replaced atomically, keeping its permission bits. Throws IoError when the file cannot be
  // written; a file without any write permission counts as read-only and is not written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  RunState* run_ = nullptr;
  std::string path_;
};

// The same rules on the bytes of an INI file held in memory (what a plan of the update works
// on): the value of `key` in `section` as IniFile reads it, or nothing when it is missing.
std::optional<std::string> IniValue(std::string_view bytes, std::string_view section,
                                    std::string_view key);

// The bytes of an INI file after setting `key` in `section` to `value` as IniFile writes it.
std::string WithIniValue(std::string_view bytes, std::string_view section, std::string_view key,
                         std::string_view value);

// A value read as an integer by IniFile::ReadInteger's rule; nothing when it is no such number.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace setup::platform
