// A Screen for tests: records everything the core shows, answers questions from a script, and
// can press Abbrechen or close the progress window during a chosen delivery of messages.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "copy/progress_form.h"
#include "copy/screen.h"

namespace setup::testing {

class RecordingScreen : public copy::Screen {
 public:
  struct Message {
    copy::MessageKind kind;
    std::string text;
    copy::Buttons buttons;
    copy::Answer answer;
  };

  // The progress window whose handlers the scripted user actions call.
  void Attach(copy::TProgressForm* progress) { progress_ = progress; }

  // Answers for the next Yes/No questions, in order. A question with no scripted answer fails
  // the test and is answered Yes, so that a retry loop cannot run forever.
  void AnswerQuestions(std::initializer_list<copy::Answer> answers) {
    answers_.insert(answers_.end(), answers);
  }

  // During the n-th delivery of pending messages (counted from 1), the user presses Abbrechen,
  // or closes the progress window.
  void PressAbbrechenAt(int n) { abbrechen_at_ = n; }
  void CloseProgressAt(int n) { close_at_ = n; }

  // Called with every message box before it is answered, e.g. to change the medium.
  std::function<void(const Message&)> on_message;
  // Called during every delivery of pending messages with its number, after the scripted
  // presses: the user may click anything then.
  std::function<void(int)> on_deliver;

  // Answers NextDisk after the medium-change box, given the current SourceDir. Unset, the user
  // changes the disk in the same drive: the same SourceDir comes back.
  std::function<std::optional<std::string>(const std::string& source_dir)> next_disk;

  // What was shown, in order.
  const std::vector<Message>& messages() const { return messages_; }
  std::vector<std::string> MessageTexts() const;
  const std::vector<int>& gauges() const { return gauges_; }
  const std::vector<std::string>& file_names() const { return file_names_; }
  const std::vector<std::string>& statuses() const { return statuses_; }
  const std::vector<bool>& progress_shown() const { return progress_shown_; }
  // CurByte at each delivery of pending messages: one value per block copied.
  const std::vector<std::int64_t>& cur_byte_at_delivery() const { return cur_byte_at_delivery_; }
  int deliveries() const { return deliveries_; }
  int end_requests() const { return end_requests_; }
  const std::vector<copy::ProgramStart>& starts() const { return starts_; }
  const std::string& caption() const { return caption_; }
  const std::string& footer() const { return footer_; }

  std::string dir_label;

  copy::Answer ShowMessage(copy::MessageKind kind, std::string_view text,
                           copy::Buttons buttons) override;
  std::optional<std::string> NextDisk(const std::string& source_dir) override {
    return next_disk ? next_disk(source_dir) : source_dir;
  }
  void DeliverPendingMessages() override;
  void RequestEnd() override { ++end_requests_; }
  void SetCaption(std::string_view text) override { caption_ = text; }
  void SetFooter(std::string_view text) override { footer_ = text; }
  void SetStatus(std::string_view text) override { statuses_.emplace_back(text); }
  void RepaintMainWindow() override {}
  std::string DirLabel() const override { return dir_label; }
  void SetDirLabel(std::string_view text) override { dir_label = text; }
  void ShowProgress(bool visible) override { progress_shown_.push_back(visible); }
  void SetFileName(std::string_view text) override { file_names_.emplace_back(text); }
  void SetGauge(int percent) override { gauges_.push_back(percent); }
  void ProgramStarted(const copy::ProgramStart& start) override { starts_.push_back(start); }

 private:
  copy::TProgressForm* progress_ = nullptr;
  std::deque<copy::Answer> answers_;
  int abbrechen_at_ = 0;
  int close_at_ = 0;
  int deliveries_ = 0;
  int end_requests_ = 0;
  std::vector<Message> messages_;
  std::vector<int> gauges_;
  std::vector<std::string> file_names_;
  std::vector<std::string> statuses_;
  std::vector<bool> progress_shown_;
  std::vector<std::int64_t> cur_byte_at_delivery_;
  std::vector<copy::ProgramStart> starts_;
  std::string caption_;
  std::string footer_;
};

}  // namespace setup::testing
