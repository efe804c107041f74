// The one interface through which the installer's core reads and changes the installation it
// updates: make a folder, install a file, delete one, rename one, copy the workstation's
// Server.ini, write a key, append a history line, start a program. A real run carries each
// change out (RealInstallation); a plan of the update records it instead and answers the reads
// that follow as the changes planned so far would leave the installation. The modes and table
// loops say what to change, never how. It lives with the copy engine, beside the Screen, so
// that every layer above can use it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"

namespace setup::platform {
struct RunState;
}

namespace setup::copy {

// One change to the installation, described so that it can be carried out, listed in a plan or
// recorded for undoing. Paths are absolute, as the core builds them: "\" already turned into
// "/", but not yet matched against the case of the names on disk.
struct Change {
  enum class Kind {
    MakeFolder,    // the folder `path`, with every missing parent
    PlaceFile,     // `source` on the medium copied to `path` by cpyfile: a temporary file, then a
                   // rename. One try of copy::InstallFile, which adds the gauge and the retry
    DeleteFile,    // the file `path`
    RenameFile,    // `source` renamed to `path`, which it never replaces
    CopyFile,      // `source` copied to `path`, which must not exist yet
    WriteKey,      // `key` in `section` of the INI file `path` set to `value`
    AppendLine,    // the line `value` and its line end appended to the text file `path`
    StartProgram,  // the program `path` started with `args` in `cwd`, not waited for
  };

  Kind kind = Kind::MakeFolder;
  std::string path;
  std::string source;                    // PlaceFile, RenameFile, CopyFile
  std::string section;                   // WriteKey
  std::string key;                       // WriteKey
  std::optional<std::string> old_value;  // WriteKey: the value before; nothing when absent
  std::string value;                     // WriteKey, AppendLine (UTF-8)
  std::vector<std::string> args;         // StartProgram: each passed as one argument
  std::string cwd;                       // StartProgram: the directory it starts in
};

// What an installation holds while one copy table is worked through. The table loop opens it
// before the first line and finishes it after the last; how the installation carries the
// table's changes out is its own business (a real run groups the installed files in a
// replacement batch, with the folder index; a plan needs nothing).
class TableScope {
 public:
  virtual ~TableScope() = default;
  // Makes every change of the table take effect for good: for a real run, every installed
  // file is in place and on disk. Throws platform::IoError when that fails.
  virtual void Finish() {}
};

class TargetInstallation {
 public:
  virtual ~TargetInstallation() = default;

  // The run this installation is changed (or planned) in: its state (the locks, the link rule,
  // the folder index, the replacement batch) and the environment every call goes through.
  // Whatever works on the installation besides the seam (its lock, its links, its backup)
  // takes this run.
  virtual platform::RunState& Run() = 0;

  // Opens what the installation holds for the run of one copy table; it ends with the
  // returned scope, which the caller finishes when the table has run through.
  virtual std::unique_ptr<TableScope> OpenTableScope() { return std::make_unique<TableScope>(); }

  // What the installation holds, as the changes so far leave it. Names are matched without
  // regard to case, as everywhere in the installer.

  // True iff `path` is a regular file (a directory does not count).
  virtual bool FileExists(std::string_view path) = 0;
  // True iff `path` is a directory.
  virtual bool DirectoryExists(std::string_view path) = 0;
  // The value of `key` in `section` of the INI file `path`, read by platform::IniFile's rules;
  // nothing when the file, the section or the key is missing.
  virtual std::optional<std::string> ReadKey(std::string_view path, std::string_view section,
                                             std::string_view key) = 0;
  // The directory that the next program starts in.
  virtual std::string CurrentDirectory() = 0;
  // Makes `dir` the directory that the next programs start in. Fails, with the errno that
  // tells why, unless it is a directory that could be entered.
  virtual platform::Result ChangeDirectory(std::string_view dir) = 0;

  // Carries out `change` (or plans it). Succeeds iff it took effect: for PlaceFile, as cpyfile
  // reports it (a failed copy carries no errno: cpyfile has told the user why); for WriteKey
  // and AppendLine always (they throw instead). A failure of the other changes carries the
  // errno of why not where the platform tells one (DeleteFile always does). Throws
  // platform::IoError when a transfer of PlaceFile fails, when WriteKey or AppendLine cannot
  // write, and when RenameFile or CopyFile meet a link in the installation that may not be
  // followed (platform/installation_links.h): the history and Server.ini behind one stop the
  // run as read-only ones do.
  virtual platform::Result Apply(const Change& change) = 0;

  // Notes that change nothing: where the run is and what it leaves out. A plan lists them; a
  // run has nothing to do for them.

  // The line of the copy table being worked on, counted from 1; 0 outside the table.
  virtual void AtLine(int /*line*/) {}
  // Why the current entry's next file installed or deleted is that one (a rule of the
  // installation or of the mode).
  virtual void Explain(std::string_view /*reason*/) {}
  // The current entry, whose file on the medium is `source`, changes nothing, for `reason`.
  virtual void Skipped(std::string_view /*source*/, std::string_view /*reason*/) {}
  // The run stops here; `reason` is what the user is told.
  virtual void Stopped(std::string_view /*reason*/) {}
  // The next disk of the medium, in `source_dir`, takes over; its table is read from the start.
  virtual void MediumChanged(std::string_view /*source_dir*/) {}
  // An update that did not finish, recorded in `record`, is put back before this run changes
  // anything, for `reason`. A run puts it back itself; a plan lists it.
  virtual void PutBackFirst(std::string_view /*record*/, std::string_view /*reason*/) {}

  // The changes by name: each builds its Change and applies it, returning what Apply returns.
  platform::Result MakeFolder(std::string path);
  platform::Result PlaceFile(std::string source, std::string target);
  platform::Result DeleteFile(std::string path);
  platform::Result RenameFile(std::string from, std::string to);
  platform::Result CopyFileIfAbsent(std::string from, std::string to);
  // The old value comes from ReadKey.
  void WriteKey(std::string path, std::string section, std::string key, std::string value);
  void AppendLine(std::string path, std::string line);
  // Starts `program` in CurrentDirectory().
  platform::Result StartProgram(std::string program, std::vector<std::string> args);
};

// An INI file of the installation (Server.ini), read and written through the installation with
// the interface of platform::IniFile.
class InstallationIni {
 public:
  InstallationIni(TargetInstallation& installation, std::string path)
      : installation_(installation), path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The value, or `default_value` when the file, the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // The value read as an integer by IniFile::ReadInteger's rule, or `default_value`.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t default_value) const;
  // Sets the key. Throws platform::IoError when the file cannot be written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  TargetInstallation& installation_;
  std::string path_;
};

}  // namespace setup::copy
