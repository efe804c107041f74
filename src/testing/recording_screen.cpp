/*
 * Plays the user towards the core. ShowMessage answers Yes/No questions from a queue, and
 * DeliverPendingMessages counts the deliveries and makes the scripted presses when their number
 * comes up. Both then call the test's own callback, if one is set.
 */
#include "testing/recording_screen.h"

#include <gtest/gtest.h>

namespace setup::testing {

using copy::Answer;
using copy::Buttons;

copy::Answer RecordingScreen::ShowMessage(copy::MessageKind kind, std::string_view text,
                                          copy::Buttons buttons) {
  Message message{kind, std::string(text), buttons, Answer::Ok};
  if (buttons == Buttons::YesNo) {
    if (answers_.empty()) {
      ADD_FAILURE() << "unscripted question: " << text;
      message.answer = Answer::Yes;
    } else {
      message.answer = answers_.front();
      answers_.pop_front();
    }
  }
  // The message already holds its answer here but is not yet in messages().
  if (on_message) on_message(message);
  messages_.push_back(message);
  return message.answer;
}

void RecordingScreen::DeliverPendingMessages() {
  // Counting starts at 1, so the default 0 of abbrechen_at_ and close_at_ never matches.
  ++deliveries_;
  if (progress_ != nullptr) {
    if (deliveries_ == abbrechen_at_) progress_->AbbrechenButtonClick();
    if (deliveries_ == close_at_ &&
        progress_->FormClose() == copy::TProgressForm::CloseAction::Hide) {
      ShowProgress(false);
    }
    cur_byte_at_delivery_.push_back(progress_->CurByte());
  }
  if (on_deliver) on_deliver(deliveries_);
}

std::vector<std::string> RecordingScreen::MessageTexts() const {
  std::vector<std::string> texts;
  for (const Message& message : messages_) texts.push_back(message.text);
  return texts;
}

}  // namespace setup::testing
