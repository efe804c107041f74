// The desktop program's update run in the helper (setup-cli --desktop-helper), started through
// pkexec when the chosen installation needs the administrator: the windows stay here, in the
// user's session, and show what the helper's screen sends (copy/screen_relay.h); the answers
// to the boxes, Abbrechen and the close boxes go back. One process or two, the user sees the
// same run.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <optional>
#include <string>

#include "copy/screen_relay.h"

namespace setup::gui {

class QtScreen;

class HelperRun {
 public:
  explicit HelperRun(QtScreen& screen) : screen_(screen) {}

  // The program that gains the rights and its arguments, before setup-cli's path and the
  // helper's arguments: pkexec by default; tests may start setup-cli directly (empty).
  void SetLauncher(QStringList launcher) { launcher_ = std::move(launcher); }
  // The setup-cli that runs as the helper, by its absolute path (pkexec wants one).
  void SetHelperProgram(QString program) { helper_program_ = std::move(program); }
  // Every line of the helper's transcript is also written to `path` (the user's file, written
  // by the user's process).
  void SetTranscript(QString path) { transcript_path_ = std::move(path); }

  // Runs the update of `target_dir` from `medium` in the helper and returns once it has
  // ended, the windows having shown it all; a helper that could not be started, or whose
  // rights were refused, is reported in a box. Returns the helper's exit status, or nothing
  // when it did not run.
  std::optional<int> Run(const std::string& medium, const std::string& target_dir);

  bool running() const { return process_ != nullptr; }
  // A click in a window, for the helper's handlers. Ignored when no helper runs.
  void Send(copy::relay::ToHelper event);

 private:
  void ReadFrames();
  void Dispatch(const copy::relay::Frame& frame);
  void ReadTranscript();

  QtScreen& screen_;
  QStringList launcher_{"pkexec"};
  QString helper_program_;
  QString transcript_path_;
  QProcess* process_ = nullptr;
  copy::relay::FrameReader reader_{copy::relay::kMaxToWindow, copy::relay::IsToWindow};
  bool dispatching_ = false;
  bool hello_ = false;
  std::optional<int> end_status_;
  QByteArray transcript_;
};

// The setup-cli beside `setup_program` (as the medium and an installed prefix carry both),
// else the one built with it; empty when there is none.
QString HelperProgramFor(const QString& setup_program);

}  // namespace setup::gui
