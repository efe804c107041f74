/*
 * Mirrors screen calls to a terminal and, as frames over a pipe, to a second process, and turns
 * the frames that come back into calls on the main window's handlers. Outgoing frames gather in
 * out_ until Flush writes them; incoming ones pass from Receive into events_, where ShowMessage
 * picks out its answer and HandleEvents runs the rest in order. Input is read only while a box
 * waits or when the caller reaches DeliverPendingMessages or WaitingForDisk. Once gone_ is set it
 * stays set: sending and reading stop and boxes get default answers.
 */
#include "cli/relay_screen.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/form1.h"

namespace setup::cli {
namespace {

using copy::relay::ToHelper;
using copy::relay::ToWindow;

// Least time between two looks at the pipe: after one at 100 ms, a call at 106 ms is turned away
// and one at 110 ms listens.
constexpr auto kListenInterval = std::chrono::milliseconds(10);
// Frames are written in groups of about this size, and before any wait for the user's side.
constexpr std::size_t kFlushSize = 64 * 1024;

}  // namespace

RelayScreen::RelayScreen(TerminalScreen& terminal, int from_window, int to_window)
    : terminal_(terminal), from_window_(from_window), to_window_(to_window) {}

void RelayScreen::Hello() {
  Send(ToWindow::Hello, copy::relay::kVersion);
  Flush();
}

void RelayScreen::End(int status) {
  Send(ToWindow::End, status);
  Flush();
}

void RelayScreen::Send(ToWindow kind, std::int32_t number, std::string_view text) {
  if (gone_) return;
  out_ += copy::relay::Encode(static_cast<std::uint8_t>(kind), number, text);
  if (out_.size() >= kFlushSize) Flush();
}

void RelayScreen::Flush() {
  std::size_t written = 0;
  while (!gone_ && written < out_.size()) {
    // A write may take only part of the buffer: if 600 of 1000 bytes went out, the next one sends
    // 400 from offset 600.
    const ssize_t n = ::write(to_window_, out_.data() + written, out_.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      Gone();  // EPIPE: the user's process has gone
    }
  }
  out_.clear();
}

void RelayScreen::Gone() {
  // Later calls change nothing, so cancel_for_gone_ is set once and Abbrechen is not pressed again
  // after HandleEvents has cleared it.
  if (gone_) return;
  gone_ = true;
  cancel_for_gone_ = true;
  out_.clear();
}

void RelayScreen::Receive(bool wait) {
  while (!gone_) {
    pollfd fd{from_window_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait ? -1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    char buffer[256];
    const ssize_t n = ::read(from_window_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Gone();
      return;
    }
    reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (auto frame = reader_.Next()) events_.push_back(std::move(*frame));
    if (reader_.broken()) {
      Gone();
      return;
    }
    // A frame may arrive in pieces, so a waiting call reads on until events_ holds something; a
    // call that does not wait takes at most one buffer.
    if (!wait || !events_.empty()) return;
  }
}

copy::Answer RelayScreen::ShowMessage(copy::MessageKind kind, std::string_view text,
                                      copy::Buttons buttons) {
  const bool question = buttons == copy::Buttons::YesNo;
  Send(ToWindow::Message, copy::relay::MessageNumber(kind, buttons), text);
  // The box must leave out_ before Receive blocks, or both processes would wait for each other.
  Flush();
  std::optional<copy::Answer> answer;
  while (!answer && !gone_) {
    Receive(/*wait=*/true);
    // Events that came before the answer run after the box, as a click queued behind a modal
    // box would; the answer is the first Answer frame.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (!it->Is(ToHelper::Answer)) continue;
      const auto given = static_cast<copy::Answer>(it->number);
      // The number comes from the other process and the cast checks nothing, so only an answer the
      // box offers counts. Ok to a YesNo box leads to Gone, and the question is then answered Yes
      // below.
      const bool fits = question ? (given == copy::Answer::Yes || given == copy::Answer::No)
                                 : given == copy::Answer::Ok;
      events_.erase(it);
      if (fits) {
        answer = given;
      } else {
        Gone();
      }
      break;
    }
  }
  // Without the user, every question (each asks whether to abort) is answered Yes.
  const copy::Answer given = answer.value_or(question ? copy::Answer::Yes : copy::Answer::Ok);
  terminal_.RecordMessage(kind, text, given);
  return given;
}

bool RelayScreen::ListenDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_listen_ < kListenInterval) return false;
  last_listen_ = now;
  return true;
}

void RelayScreen::DeliverPendingMessages() {
  terminal_.DeliverPendingMessages();
  // A pending cancellation does not wait for the interval: Listen then reads nothing, and
  // HandleEvents presses Abbrechen.
  if (ListenDue() || cancel_for_gone_) Listen();
}

void RelayScreen::WaitingForDisk() {
  if (ListenDue()) Listen();
}

void RelayScreen::Listen() {
  Flush();
  Receive(/*wait=*/false);
  HandleEvents();
}

void RelayScreen::HandleEvents() {
  // The handlers may show boxes, which wait for answers: they run one at a time, never inside
  // one another.
  if (in_handler_ || form_ == nullptr) return;
  in_handler_ = true;
  copy::TProgressForm& progress = form_->ProgressForm();
  while (!events_.empty() && !gone_) {
    // Copied and removed before its handler runs, because a box shown there adds to and erases
    // from events_.
    const copy::relay::Frame event = events_.front();
    events_.pop_front();
    if (event.Is(ToHelper::Abbrechen)) {
      progress.AbbrechenButtonClick();
    } else if (event.Is(ToHelper::CloseProgress)) {
      if (progress.FormClose() == copy::TProgressForm::CloseAction::Hide) ShowProgress(false);
    } else if (event.Is(ToHelper::DeactivateProgress)) {
      progress.FormDeactivate();
    } else if (event.Is(ToHelper::CloseMain)) {
      form_->Button2Click();
    } else {
      Gone();  // an answer to a question never asked
    }
  }
  if (cancel_for_gone_) {
    // gone_ stays true, so the question below returns at once; in_handler_ is still set, which
    // keeps a nested Listen from running handlers.
    cancel_for_gone_ = false;
    events_.clear();
    // As Abbrechen: its question is answered Yes without the user.
    progress.AbbrechenButtonClick();
  }
  in_handler_ = false;
}

void RelayScreen::RequestEnd() {
  terminal_.RequestEnd();
  Send(ToWindow::RequestEnd);
  Flush();
}

// Like the other setters, this updates the terminal first and leaves its frame in out_ for a later
// Flush.
void RelayScreen::SetCaption(std::string_view text) {
  terminal_.SetCaption(text);
  Send(ToWindow::Caption, 0, text);
}

void RelayScreen::SetFooter(std::string_view text) {
  terminal_.SetFooter(text);
  Send(ToWindow::Footer, 0, text);
}

void RelayScreen::SetStatus(std::string_view text) {
  terminal_.SetStatus(text);
  Send(ToWindow::Status, 0, text);
}

void RelayScreen::RepaintMainWindow() {
  terminal_.RepaintMainWindow();
  Send(ToWindow::Repaint);
}

void RelayScreen::SetDirLabel(std::string_view text) {
  terminal_.SetDirLabel(text);
  Send(ToWindow::DirLabel, 0, text);
}

void RelayScreen::ShowProgress(bool visible) {
  terminal_.ShowProgress(visible);
  Send(ToWindow::Progress, visible ? 1 : 0);
}

void RelayScreen::SetFileName(std::string_view text) {
  terminal_.SetFileName(text);
  Send(ToWindow::FileName, 0, text);
}

void RelayScreen::SetGauge(int percent) {
  terminal_.SetGauge(percent);
  Send(ToWindow::Gauge, percent);
}

}  // namespace setup::cli
