// The fixture of the whole-run tests: a medium and an installation laid out for one run of
// setup-cli, the run with its transcript, and readers of what the run wrote and changed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/cli_process.h"
#include "testing/temp_dir.h"

namespace setup::testing {

struct WholeRun {
  TempDir medium;
  TempDir scratch;
  // The installation, in a folder whose name has a blank. A test may point it elsewhere.
  std::string inst = scratch.Path("Palix Server");
  std::string transcript = scratch.Path("transcript.jsonl");

  WholeRun();

  // Patch.Ini on the medium with `keys` (lines ended by CR LF) in its section [Info].
  void PatchIni(const std::string& keys);
  // The copy table on the medium: `lines`, each ended by CR LF.
  void Table(const std::vector<std::string>& lines);

  // A file of the installation, wherever `inst` lies, and its bytes.
  void Inst(const std::string& relative, const std::string& bytes);
  std::string ReadInst(const std::string& relative) const;

  // A server installation that passes every check (Server.ini with `installation_keys`, the
  // history), with stand-ins for the follow-up programs ZEXEC32.exe and Reports/Reports.exe.
  void ServerInstallation(const std::string& installation_keys);
  // A stand-in for a follow-up program: it appends how it was started (its name, its working
  // directory and its arguments, separated by "|") to the installation's started.log.
  void Program(const std::string& relative);
  // The lines of started.log once `count` programs have written theirs, sorted.
  std::vector<std::string> Started(std::size_t count) const;

  // A Unix workstation installation: the update only copies, so a run changes nothing but the
  // files of its table.
  void UnixWorkstation();

  // The arguments of a run: the medium, `options`, the installation.
  std::vector<std::string> Args(const std::vector<std::string>& options = {}) const;
  // Starts setup-cli with Args(options) and the transcript, for a test that talks to it.
  CliProcess Start(const std::vector<std::string>& options = {}, const CliSetup& setup = {}) const;
  CliProcess Start(const std::vector<std::string>& options, ChildStdout stdout_mode) const;
  // Runs setup-cli with Args(options) and the transcript, `input` on its standard input, to its
  // end; its standard output is read into the result unless `setup` says otherwise.
  CliRun Run(const std::vector<std::string>& options = {}, std::string_view input = "",
             const CliSetup& setup = {.stdout_mode = ChildStdout::Capture}) const;
};

// A server update whose every kind of change a backup and a put-back must undo: it renames the
// Unix history, copies Server.ini to the workstation, replaces PROG.DLL (0640), installs
// NEU.DAT into new nested folders and HELP.TXT into DOKU (deleting its twin at the top), then
// GROSS.DAT in ten blocks, and (unless it ends early) writes Server.ini and appends to the
// history.
struct ServerUpdateToUndo : WholeRun {
  ServerUpdateToUndo();
};

// Makes the sample update of scripts/make-sample.sh in `folder` (its medium in folder/medium,
// the installation it updates in folder/installation); returns the script's exit status.
int MakeSample(const std::string& folder);

// The lines of `transcript` whose event is `event`.
std::vector<std::string> EventsOf(const std::vector<std::string>& transcript,
                                  const std::string& event);

// The text of the string field `key` of a transcript line ("" when it has none).
std::string Field(const std::string& line, const std::string& key);

// The raw JSON of the field `key` up to the field `next` after it, e.g. an array of arguments.
std::string RawField(const std::string& line, const std::string& key, const std::string& next);

// The transcript line of a message box of `kind` showing `text`, answered with `answer`.
std::string MessageEvent(const char* kind, const std::string& text, const char* answer = "OK");

// Every entry below `root` by path, sorted, a folder with "/" after its name, each followed by
// a blank: which names a run added or removed.
std::string NamesBelow(const std::string& root);

// Every entry below `root` by absolute path: "/" for a folder, a file's bytes and modification
// time. started.log, where the stand-ins of the follow-up programs log their starts, is left
// out: it is their doing, not the update's.
std::map<std::string, std::string> FilesAndTimes(const std::string& root);

}  // namespace setup::testing
