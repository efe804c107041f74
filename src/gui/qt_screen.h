// The desktop program's Screen: Qt message boxes and the two windows.
#pragma once

#include <QElapsedTimer>
#include <functional>
#include <optional>
#include <string>

#include "copy/screen.h"

namespace setup::gui {

class Form1Window;
class ProgressWindow;

class QtScreen : public copy::Screen {
 public:
  void Attach(Form1Window* main_window, ProgressWindow* progress_window) {
    main_ = main_window;
    progress_ = progress_window;
  }

  // Answers message boxes without showing them, as tests and the screenshot tool need; a box
  // for which it returns nothing is shown.
  using AutomaticAnswer = std::function<std::optional<copy::Answer>(
      copy::MessageKind kind, const std::string& text, copy::Buttons buttons)>;
  void SetAutomaticAnswer(AutomaticAnswer answer) { automatic_answer_ = std::move(answer); }

  // Called at every point where the copy lets pending messages through (after each block),
  // with its number counted from 1, once the pass of the event loop that was due, if any, has
  // run.
  std::function<void(int)> on_deliver;

  // The passes of the event loop that DeliverPendingMessages has run.
  int eventLoopPasses() const { return passes_; }

  // True once the core has asked the program to end.
  bool endRequested() const { return end_requested_; }

  copy::Answer ShowMessage(copy::MessageKind kind, std::string_view text,
                           copy::Buttons buttons) override;
  // The desktop program reads the next disk from the same drive.
  std::optional<std::string> NextDisk(const std::string& source_dir) override { return source_dir; }
  // Runs a pass of the event loop when about 10 ms have gone by since the last one, so the
  // copy does not pay for a pass after every block.
  void DeliverPendingMessages() override;
  void WaitingForDisk() override;
  void RequestEnd() override { end_requested_ = true; }
  void SetCaption(std::string_view text) override;
  void SetFooter(std::string_view text) override;
  void SetStatus(std::string_view text) override;
  void RepaintMainWindow() override;
  std::string DirLabel() const override;
  void SetDirLabel(std::string_view text) override;
  void ShowProgress(bool visible) override;
  void SetFileName(std::string_view text) override;
  void SetGauge(int percent) override;
  void ProgramStarted(const copy::ProgramStart&) override {}

 private:
  Form1Window* main_ = nullptr;
  ProgressWindow* progress_ = nullptr;
  // True when about 10 ms have gone by since the last pass of the event loop.
  bool PassDue() const;

  AutomaticAnswer automatic_answer_;
  bool end_requested_ = false;
  int deliveries_ = 0;
  int passes_ = 0;
  QElapsedTimer since_pass_;
};

}  // namespace setup::gui
