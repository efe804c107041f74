#include "cli/terminal_screen.h"

#include "cli/restore_command.h"

#include <unistd.h>

#include <algorithm>

namespace setup::cli {
namespace {

using copy::Answer;
using copy::Buttons;
using copy::MessageKind;

// How each kind of message box is named: on the terminal, and in the transcript.
struct KindNames {
  const char* label;
  const char* name;
};

KindNames NamesOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error:
      return {"Fehler", "error"};
    case MessageKind::Warning:
      return {"Warnung", "warning"};
    case MessageKind::Information:
      return {"Information", "information"};
    case MessageKind::Confirmation:
      return {"Frage", "confirmation"};
  }
  return {"", ""};
}

const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::Ok:
      return "OK";
    case Answer::Yes:
      return "Yes";
    case Answer::No:
      return "No";
  }
  return "";
}

}  // namespace

TerminalScreen::TerminalScreen(const Options& options, Transcript& transcript, std::FILE* input,
                               std::FILE* output)
    : options_(options),
      transcript_(transcript),
      input_(input),
      output_(output),
      interactive_(::isatty(::fileno(input)) == 1),
      output_is_tty_(::isatty(::fileno(output)) == 1),
      dir_label_(options.target_dir) {}

bool TerminalScreen::ReadAnswerLine(std::string* line) {
  line->clear();
  if (input_ended_) return false;
  int c;
  while ((c = std::fgetc(input_)) != EOF && c != '\n') {
    // An answer is a short line; input without a line end (/dev/zero) would otherwise be read
    // for ever, into ever more memory. What is this long counts as the end of input, and
    // nothing more is read.
    if (line->size() == kMaxAnswerLine) {
      line->clear();
      input_ended_ = true;
      return false;
    }
    *line += static_cast<char>(c);
  }
  if (c == EOF && line->empty()) input_ended_ = true;
  return !input_ended_;
}

Answer TerminalScreen::ShowMessage(MessageKind kind, std::string_view text, Buttons buttons) {
  FinishProgressLine();
  std::string shown(text);
  std::replace(shown.begin(), shown.end(), '\r', '\n');
  std::fprintf(output_, "%s: %s\n", NamesOf(kind).label, shown.c_str());

  Answer answer = Answer::Ok;
  std::string line;
  if (buttons == Buttons::YesNo) {
    if (interactive_) std::fputs("(j/n) ", output_);
    std::fflush(output_);
    // Every question asks whether to abort, so the end of input counts as Yes.
    answer = !ReadAnswerLine(&line) || (!line.empty() && std::string_view("jJyY").find(line[0]) !=
                                                             std::string_view::npos)
                 ? Answer::Yes
                 : Answer::No;
  }
  std::fflush(output_);
  RecordMessage(kind, text, answer);
  return answer;
}

void TerminalScreen::RecordMessage(MessageKind kind, std::string_view text, Answer answer) {
  transcript_.Write(JsonLine("message")
                        .Add("kind", NamesOf(kind).name)
                        .Add("text", text)
                        .Add("answer", AnswerName(answer)));
}

std::optional<std::string> TerminalScreen::NextDisk(const std::string& source_dir) {
  if (next_disk_ < further_disks_.size()) return further_disks_[next_disk_++];
  // No directory is left: the user changes the disk and confirms with a line.
  if (interactive_) std::fputs("(Eingabetaste) ", output_);
  std::fflush(output_);
  std::string line;
  if (ReadAnswerLine(&line)) return source_dir;
  std::fputs(
      "setup-cli: keine weitere Diskette (Ende der Eingabe), die Installation wird "
      "abgebrochen\n",
      output_);
  std::fflush(output_);
  return std::nullopt;
}

void TerminalScreen::DeliverPendingMessages() {
  ++deliveries_;
  if (progress_ == nullptr) return;
  if (deliveries_ == options_.cancel_at) progress_->AbbrechenButtonClick();
  if (deliveries_ == options_.close_at &&
      progress_->FormClose() == copy::TProgressForm::CloseAction::Hide) {
    ShowProgress(false);
  }
}

void TerminalScreen::RequestEnd() {
  if (ended_) return;
  ended_ = true;
  transcript_.Write(JsonLine("end"));
}

void TerminalScreen::SetCaption(std::string_view text) {
  transcript_.Write(JsonLine("caption").Add("text", text));
  FinishProgressLine();
  std::fprintf(output_, "== %.*s ==\n", static_cast<int>(text.size()), text.data());
}

void TerminalScreen::SetFooter(std::string_view text) {
  transcript_.Write(JsonLine("footer").Add("text", text));
}

void TerminalScreen::SetStatus(std::string_view text) {
  transcript_.Write(JsonLine("status").Add("text", text));
  if (!show_status_) return;
  FinishProgressLine();
  const std::size_t start = std::min(text.find_first_not_of(' '), text.size());
  std::fprintf(output_, "%.*s\n", static_cast<int>(text.size() - start), text.data() + start);
}

void TerminalScreen::ShowProgress(bool visible) {
  transcript_.Write(JsonLine("progress").Add("visible", visible));
  if (!visible) FinishProgressLine();
}

void TerminalScreen::SetFileName(std::string_view text) {
  if (transcript_.writing()) transcript_.Write(JsonLine("file").Add("text", text));
  FinishProgressLine();
  file_name_ = text;
  progress_line_open_ = true;
  DrawProgressLine();
}

void TerminalScreen::SetGauge(int percent) {
  // The gauge moves up to a hundred times a file: its line is built only for a transcript.
  if (transcript_.writing()) transcript_.Write(JsonLine("gauge").Add("value", percent));
  gauge_ = percent;
  DrawProgressLine();
}

void TerminalScreen::ProgramStarted(const copy::ProgramStart& start) {
  transcript_.Write(JsonLine("start")
                        .Add("program", start.program)
                        .Add("args", start.args)
                        .Add("cwd", start.cwd)
                        .Add("started", start.started));
}

void TerminalScreen::InstallationPutBack(const copy::PutBackReport& report) {
  WriteRestoreEvent(transcript_, report);
}

void TerminalScreen::DrawProgressLine() {
  // On a terminal the line is redrawn in place; elsewhere it is written once, when done.
  if (!progress_line_open_ || !output_is_tty_) return;
  std::fprintf(output_, "\r\033[K%s %3d %%", file_name_.c_str(), gauge_);
  std::fflush(output_);
}

void TerminalScreen::FinishProgressLine() {
  if (!progress_line_open_) return;
  progress_line_open_ = false;
  if (output_is_tty_) {
    std::fputc('\n', output_);
  } else {
    std::fprintf(output_, "%s %3d %%\n", file_name_.c_str(), gauge_);
  }
  std::fflush(output_);
}

}  // namespace setup::cli
