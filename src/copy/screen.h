// The one interface through which the installer's core shows windows and asks questions. The
// desktop program implements it with Qt widgets, setup-cli with the terminal, and the tests
// with a recording fake. It lives with the copy engine, the lowest layer that shows anything,
// so that every layer above can use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::copy {

enum class MessageKind { Error, Warning, Information, Confirmation };
enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

// A follow-up program the installer started, or tried to.
struct ProgramStart {
  std::string program;            // the path as the installer built it
  std::vector<std::string> args;  // each passed as one argument
  std::string cwd;                // the working directory it inherited
  bool started = false;
};

// How putting back an update that did not finish ended: `outcome` is "restored", "conflict"
// (nothing was changed), "failed" (partly put back) or "unusable" (the record cannot be
// used; nothing was changed), with the restore's report.
struct PutBackReport {
  std::string outcome;
  int files_put_back = 0;
  int removed = 0;
  std::vector<std::string> conflicts;
  std::vector<std::string> folders_left;
  std::optional<std::string> message;  // the error, when there is one
};

class Screen {
 public:
  virtual ~Screen() = default;

  // Shows a modal message box and returns the button that closed it. A carriage return in
  // `text` starts a new line. For Buttons::YesNo only Answer::Yes counts as consent.
  virtual Answer ShowMessage(MessageKind kind, std::string_view text, Buttons buttons) = 0;

  // Asked right after the medium-change box has been confirmed: where the next disk of the
  // medium is. Returns the directory whose Update.tab is read next: `source_dir` again when the
  // disk is changed in the same drive (the desktop program), or the next directory of a disk
  // set. Returns nothing when no further disk can be had (setup-cli at the end of its input);
  // the installation then ends as cancelled, keeping what it installed.
  virtual std::optional<std::string> NextDisk(const std::string& source_dir) = 0;

  // Delivers every pending window message, so that the windows are redrawn and the progress
  // window's handlers (Abbrechen, the close box) can run nested in this call.
  virtual void DeliverPendingMessages() = 0;

  // Called about every 10 ms while the installation waits for the disk to take the installed
  // files (a slow disk may take seconds): a program with windows lets its messages through, so
  // that they stay drawn and Abbrechen is answered. Not a delivery of the copy, which goes by
  // the block; by default it does nothing.
  virtual void WaitingForDisk() {}

  // Asks the program to end once the current handler has returned.
  virtual void RequestEnd() = 0;

  // The main window.
  virtual void SetCaption(std::string_view text) = 0;
  virtual void SetFooter(std::string_view text) = 0;  // Label4
  virtual void SetStatus(std::string_view text) = 0;  // Label2
  virtual void RepaintMainWindow() = 0;
  virtual std::string DirLabel() const = 0;  // TargetDir as the user opened it
  virtual void SetDirLabel(std::string_view text) = 0;

  // The progress window.
  virtual void ShowProgress(bool visible) = 0;
  virtual void SetFileName(std::string_view text) = 0;  // Dateiname, drawn at once
  virtual void SetGauge(int percent) = 0;               // Gauge1, only when it changes

  // A program start. The user sees nothing of it (a failed start is silent); setup-cli
  // records it.
  virtual void ProgramStarted(const ProgramStart& start) = 0;

  // The installation was put back after an update that did not finish (or the put-back
  // failed); the user has been told in a message box. setup-cli records it; by default
  // nothing more is shown.
  virtual void InstallationPutBack(const PutBackReport& /*report*/) {}
};

}  // namespace setup::copy
