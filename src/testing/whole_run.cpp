/*
 * Sets up and runs whole updates through the command line, then helps to judge the result. A test
 * first fills the medium (PatchIni, Table) and the installation (Inst, ServerInstallation), then
 * calls Run or Start. Programs in the installation are shell scripts that log their start in
 * started.log, which Started reads back. EventsOf, Field and RawField pick the transcript apart,
 * while NamesBelow and FilesAndTimes capture the state of a folder.
 */
#include "testing/whole_run.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "testing/server_installation.h"
#include "testing/table_line.h"

namespace setup::testing {

namespace fs = std::filesystem;

WholeRun::WholeRun() { scratch.MakeDir("Palix Server"); }

void WholeRun::PatchIni(const std::string& keys) { medium.Write("Patch.Ini", "[Info]\r\n" + keys); }

void WholeRun::Table(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  medium.Write("Update.tab", bytes);
}

void WholeRun::Inst(const std::string& relative, const std::string& bytes) {
  WriteFile(inst + "/" + relative, bytes);
}

std::string WholeRun::ReadInst(const std::string& relative) const {
  return ReadFile(inst + "/" + relative);
}

void WholeRun::ServerInstallation(const std::string& installation_keys) {
  LayOutServerInstallation(inst, installation_keys);
  for (const char* program : {"ZEXEC32.exe", "Reports/Reports.exe"}) Program(program);
}

// The script appends one line for each start: its name, working folder and arguments, parted by
// bars, such as "Reports.exe|/tmp/x|a|b". The log's path is in single quotes so that a space in it
// does no harm, and the file needs mode 0755 to be started at all.
void WholeRun::Program(const std::string& relative) {
  Inst(relative,
       "#!/bin/sh\n"
       "line=\"$(basename \"$0\")|$(pwd)\"\n"
       "for a in \"$@\"; do line=\"$line|$a\"; done\n"
       "echo \"$line\" >> '" +
           inst + "/started.log'\n");
  ::chmod((inst + "/" + relative).c_str(), 0755);
}

// Started programs may still be running when the installer is done, so the log is polled up to 500
// times, 10 ms apart, about 5 seconds in all. When the time is up, the lines found so far are
// returned, so the caller must check their number. They are sorted because programs running side
// by side may log in either order.
std::vector<std::string> WholeRun::Started(std::size_t count) const {
  std::vector<std::string> lines;
  for (int i = 0; i < 500; ++i) {
    lines = ReadLines(inst + "/started.log");
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void WholeRun::UnixWorkstation() {
  PatchIni("Unix=Ja\r\n");
  Inst("zozazu.exe", "z");
}

// PROG.DLL and HELP.TXT meet files of the same name with other contents in the installation, while
// NEU.DAT, its folders and GROSS.DAT are new there. An undo thus has both old contents to bring
// back and new entries to remove.
ServerUpdateToUndo::ServerUpdateToUndo() {
  PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\nQM80UPD=Ja\r\n");
  medium.Write("PROG.DLL", "neues Programm");
  medium.Write("NEU.DAT", "neu");
  medium.Write("HELP.TXT", "neue Hilfe");
  medium.Write("GROSS.DAT", std::string(20000, 'g'));
  Table(
      {"PROG.DLL", TableLine("NEU.DAT", "NEU\\TIEF"), TableLine("HELP.TXT", "DOKU"), "GROSS.DAT"});
  LayOutInstallationToBackUp(inst);
}

// The installation folder goes last, after the options.
std::vector<std::string> WholeRun::Args(const std::vector<std::string>& options) const {
  std::vector<std::string> args{"--medium", medium.path()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(inst);
  return args;
}

// The transcript option is put in front here, while Run hands the transcript path to RunCli
// separately.
CliProcess WholeRun::Start(const std::vector<std::string>& options, const CliSetup& setup) const {
  std::vector<std::string> args{"--transcript", transcript};
  for (std::string& arg : Args(options)) args.push_back(std::move(arg));
  return CliProcess(args, setup);
}

CliProcess WholeRun::Start(const std::vector<std::string>& options, ChildStdout stdout_mode) const {
  return Start(options, CliSetup{.stdout_mode = stdout_mode});
}

CliRun WholeRun::Run(const std::vector<std::string>& options, std::string_view input,
                     const CliSetup& setup) const {
  return RunCli(Args(options), input, transcript, setup);
}

int MakeSample(const std::string& folder) {
  const int status = std::system(
      (std::string(SETUP_SOURCE_DIR) + "/scripts/make-sample.sh '" + folder + "' >/dev/null")
          .c_str());
  // A script ended by a signal, or a shell that could not be started, gives -1 and so differs from
  // any exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> EventsOf(const std::vector<std::string>& transcript,
                                  const std::string& event) {
  std::vector<std::string> found;
  // The event must be the line's first key. The closing quote in the prefix keeps "message" from
  // matching a longer event name.
  const std::string prefix = "{\"event\":\"" + event + "\"";
  for (const std::string& line : transcript) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// Reads a string value only, as the search includes its opening quote. A missing key gives "",
// just as an empty value does.
std::string Field(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  std::size_t at = line.find(start);
  if (at == std::string::npos) return "";
  std::string value;
  for (at += start.size(); at < line.size() && line[at] != '"'; ++at) {
    // Skips the backslash and takes the next character as it is, so an escaped quote does not end
    // the value.
    if (line[at] == '\\') ++at;
    value += line[at];
  }
  return value;
}

// For values that are not strings: returns the text from `key` up to the comma before `next`, the
// key included. With {"a":1,"b":2}, key a and next b it gives "a":1. If either is missing, or
// `next` does not follow, the result is "".
std::string RawField(const std::string& line, const std::string& key, const std::string& next) {
  const std::size_t from = line.find("\"" + key + "\":");
  const std::size_t to = line.find(",\"" + next + "\":", from);
  return from == std::string::npos || to == std::string::npos ? "" : line.substr(from, to - from);
}

std::string MessageEvent(const char* kind, const std::string& text, const char* answer) {
  std::string escaped;
  // Only CR is escaped, so `text` must hold nothing else that JSON would escape.
  for (char c : text) escaped += c == '\r' ? std::string("\\r") : std::string(1, c);
  return std::string("{\"event\":\"message\",\"kind\":\"") + kind + "\",\"text\":\"" + escaped +
         "\",\"answer\":\"" + answer + "\"}";
}

std::string NamesBelow(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // A slash marks a folder, so a folder and a file of the same name differ: "DOKU/ Server.ini ".
    names.insert(entry.path().lexically_relative(root).string() +
                 (entry.is_directory() ? "/" : ""));
  }
  std::string joined;
  for (const std::string& name : names) joined += name + " ";
  return joined;
}

std::map<std::string, std::string> FilesAndTimes(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    // The started programs write this log themselves, so it is no part of what the installer
    // changed.
    if (entry.path().filename() == "started.log") continue;
    if (entry.is_directory()) {
      // Folders are noted without a time, so a temporary file that came and went leaves no
      // difference.
      tree[path] = "/";
    } else {
      struct stat st;
      ::lstat(path.c_str(), &st);
      tree[path] = ReadFile(path) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec);
    }
  }
  return tree;
}

}  // namespace setup::testing
