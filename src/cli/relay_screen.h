// The desktop helper's Screen: a run with the administrator's rights whose windows are the
// user's. Every screen call goes to the terminal screen (so the transcript is setup-cli's own)
// and, as a frame (copy/screen_relay.h), to the user's process, which shows it; the answers
// to the boxes, Abbrechen and the close boxes come back from there and run the handlers here,
// where the one-process program runs them.
//
// Nothing else is taken from the user's side. A frame that is malformed, an answer that was
// not asked for, or the end of the user's process (its end of the pipes closed) ends the run
// as Abbrechen does: every question after it is answered Yes (each asks whether to abort),
// every other box OK.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "cli/terminal_screen.h"
#include "copy/screen_relay.h"

namespace setup::app {
class TForm1;
}

namespace setup::cli {

class RelayScreen : public copy::Screen {
 public:
  // Reads the user's frames from `from_window` and writes frames to `to_window`.
  RelayScreen(TerminalScreen& terminal, int from_window, int to_window);

  // The main window whose handlers the user's frames run.
  void Attach(app::TForm1* form) { form_ = form; }

  // The first frame, and the last, with the run's exit status.
  void Hello();
  void End(int status);

  // True once the user's side has gone or broke the rules.
  bool window_gone() const { return gone_; }

  copy::Answer ShowMessage(copy::MessageKind kind, std::string_view text,
                           copy::Buttons buttons) override;
  // The desktop program reads the next disk from the same drive.
  std::optional<std::string> NextDisk(const std::string& source_dir) override { return source_dir; }
  void DeliverPendingMessages() override;
  void WaitingForDisk() override;
  void RequestEnd() override;
  void SetCaption(std::string_view text) override;
  void SetFooter(std::string_view text) override;
  void SetStatus(std::string_view text) override;
  void RepaintMainWindow() override;
  std::string DirLabel() const override { return terminal_.DirLabel(); }
  void SetDirLabel(std::string_view text) override;
  void ShowProgress(bool visible) override;
  void SetFileName(std::string_view text) override;
  void SetGauge(int percent) override;
  void ProgramStarted(const copy::ProgramStart& start) override { terminal_.ProgramStarted(start); }
  void InstallationPutBack(const copy::PutBackReport& report) override {
    terminal_.InstallationPutBack(report);
  }

 private:
  void Send(copy::relay::ToWindow kind, std::int32_t number = 0, std::string_view text = {});
  void Flush();
  // Reads what the user's side sent; waits for it when `wait` is true. Sets gone_ at the end
  // of the stream or a broken frame.
  void Receive(bool wait);
  // Runs the handlers of the events received, in order (not inside a box).
  void HandleEvents();
  // Whether about 10 ms have gone by since the user's side was last heard.
  bool ListenDue();
  // Writes what waits, reads what the user's side sent, and runs its handlers.
  void Listen();
  void Gone();

  TerminalScreen& terminal_;
  // The pipe to the user's process, this process's own descriptors: read, written and polled
  // directly, not through the environment (platform/env.h), which stands for the disk.
  int from_window_;
  int to_window_;
  app::TForm1* form_ = nullptr;
  copy::relay::FrameReader reader_{copy::relay::kMaxToHelper, copy::relay::IsToHelper};
  std::string out_;  // frames not yet written
  std::deque<copy::relay::Frame> events_;
  bool gone_ = false;
  bool cancel_for_gone_ = false;  // Abbrechen is still to run for the user's going
  bool in_handler_ = false;
  std::chrono::steady_clock::time_point last_listen_{};
};

}  // namespace setup::cli
