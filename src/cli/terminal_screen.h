// setup-cli's Screen: message boxes on standard error, questions answered on standard input,
// one progress line per file, and every event in the transcript.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/transcript.h"
#include "copy/progress_form.h"
#include "copy/screen.h"

namespace setup::cli {

class TerminalScreen : public copy::Screen {
 public:
  // Reads answers from `input` and writes what a person sees to `output`.
  TerminalScreen(const Options& options, Transcript& transcript, std::FILE* input,
                 std::FILE* output);

  // The progress window whose handlers --cancel-at and --close-at call.
  void Attach(copy::TProgressForm* progress) { progress_ = progress; }

  // The disks of a set after the first, in order: the medium changes go on with them. Past the
  // last one, the medium-change box waits for a line (the disk changed in the same drive).
  void SetFurtherDisks(std::vector<std::string> disks) { further_disks_ = std::move(disks); }

  // From here on status texts are shown: the installation has started.
  void ShowStatusTexts() { show_status_ = true; }

  copy::Answer ShowMessage(copy::MessageKind kind, std::string_view text,
                           copy::Buttons buttons) override;
  // Writes the transcript's record of a box answered elsewhere (by the user's windows).
  void RecordMessage(copy::MessageKind kind, std::string_view text, copy::Answer answer);
  // The next disk of the set; past the last one, the same directory once a line has been read,
  // and nothing at the end of input, which is said on the terminal.
  std::optional<std::string> NextDisk(const std::string& source_dir) override;
  void DeliverPendingMessages() override;
  void RequestEnd() override;
  void SetCaption(std::string_view text) override;
  void SetFooter(std::string_view text) override;
  void SetStatus(std::string_view text) override;
  void RepaintMainWindow() override {}
  std::string DirLabel() const override { return dir_label_; }
  void SetDirLabel(std::string_view text) override { dir_label_ = text; }
  void ShowProgress(bool visible) override;
  void SetFileName(std::string_view text) override;
  void SetGauge(int percent) override;
  void ProgramStarted(const copy::ProgramStart& start) override;
  void InstallationPutBack(const copy::PutBackReport& report) override;

 private:
  // The longest answer line read, without its line end.
  static constexpr std::size_t kMaxAnswerLine = 4096;

  // Reads one line of input; false at the end of input. A line longer than kMaxAnswerLine
  // counts as the end of input, and so does everything after it.
  bool ReadAnswerLine(std::string* line);
  void DrawProgressLine();
  // Ends the current progress line, so that other output starts on a line of its own.
  void FinishProgressLine();

  const Options& options_;
  Transcript& transcript_;
  std::FILE* input_;
  std::FILE* output_;
  bool interactive_;    // input comes from a terminal: prompt for answers
  bool output_is_tty_;  // redraw the progress line in place
  copy::TProgressForm* progress_ = nullptr;
  std::string dir_label_;
  std::string file_name_;
  int gauge_ = 0;
  bool progress_line_open_ = false;
  bool show_status_ = false;
  bool ended_ = false;
  bool input_ended_ = false;
  int deliveries_ = 0;
  std::vector<std::string> further_disks_;
  std::size_t next_disk_ = 0;  // index into further_disks_
};

}  // namespace setup::cli
