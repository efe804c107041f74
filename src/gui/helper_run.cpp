/*
 * Runs the update in a separate helper process and blocks in a local event loop until it ends.
 * Frames from the helper's standard output drive the screen, and its standard error feeds the
 * transcript file; answers and clicks go back as encoded frames on its standard input. process_
 * points to a QProcess on Run's stack, and the other methods take a null there as "no run". hello_
 * and end_status_ record how far the helper got, which decides the closing message. The helper's
 * path must be set before Run, while the launcher has a default.
 */
#include "gui/helper_run.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include "gui/qt_screen.h"

namespace setup::gui {
namespace {

using copy::relay::Frame;
using copy::relay::ToHelper;
using copy::relay::ToWindow;

// pkexec's exit status when the program did not run because the dialog was closed; any
// other end before the helper said hello (127: the password refused, or the user may not ask
// at all) is reported as a refusal.
constexpr int kDialogDismissed = 126;

constexpr char kNoPkexec[] =
    "Für diese Installation werden Administratorrechte benötigt, aber das Programm pkexec "
    "fehlt.\rBitte das Paket pkexec installieren (apt-get install pkexec) oder setup als "
    "Administrator starten.\rEs wurde nichts geändert.";
constexpr char kDismissedMessage[] =
    "Die Anmeldung als Administrator wurde abgebrochen.\rEs wurde nichts geändert.";
constexpr char kRefusedMessage[] =
    "Das Kennwort des Administrators wurde nicht angenommen, oder dieser Benutzer darf das "
    "Update nicht als Administrator ausführen.\rEs wurde nichts geändert.";
// Shown when the helper said hello but no End frame came, so files may already have been changed.
constexpr char kHelperBroke[] =
    "Das Update mit Administratorrechten endete unerwartet.\rDie Installation ist womöglich "
    "nur zum Teil aktualisiert.";

}  // namespace

QString HelperProgramFor(const QString& setup_program) {
  const QString beside = QFileInfo(setup_program).absolutePath() + "/setup-cli";
  // isExecutable is also false for a missing file, so one test covers both cases.
  if (QFileInfo(beside).isExecutable()) return beside;
#ifdef SETUP_CLI_BUILD_PATH
  if (QFileInfo(SETUP_CLI_BUILD_PATH).isExecutable()) return SETUP_CLI_BUILD_PATH;
#endif
  return {};
}

std::optional<int> HelperRun::Run(const std::string& medium, const std::string& target_dir) {
  // The event loop below keeps the windows alive, so a click can call Run again during a run; that
  // call returns nothing and shows no box.
  if (process_ != nullptr) return std::nullopt;
  QProcess process;
  process_ = &process;
  // A fresh reader, so that no half-read or broken input of an earlier run reaches this one.
  reader_ = copy::relay::FrameReader(copy::relay::kMaxToWindow, copy::relay::IsToWindow);
  hello_ = false;
  end_status_.reset();
  transcript_.clear();

  QStringList args = launcher_;
  args << helper_program_ << "--desktop-helper"
       << "--medium" << QString::fromStdString(medium) << QString::fromStdString(target_dir);
  // The first element is the program: with the default launcher that is pkexec and the helper's
  // path becomes its first argument; with an empty launcher it is the helper itself.
  const QString program = args.takeFirst();
  QEventLoop loop;
  bool failed_to_start = false;
  QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { ReadFrames(); });
  QObject::connect(&process, &QProcess::readyReadStandardError, [this] { ReadTranscript(); });
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  // finished is not emitted for a process that never started, so this case has to quit the loop
  // itself. A crash is followed by finished and needs nothing here.
  QObject::connect(&process, &QProcess::errorOccurred, &loop,
                   [&loop, &failed_to_start](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart) {
                       failed_to_start = true;
                       loop.quit();
                     }
                   });
  process.start(program, args);
  loop.exec();
  // What came with the end is read too.
  ReadFrames();
  ReadTranscript();
  // Cleared before the boxes below, so that clicks made while they are open are not sent to an
  // ended process.
  process_ = nullptr;

  if (failed_to_start) {
    screen_.ShowMessage(copy::MessageKind::Error, kNoPkexec, copy::Buttons::Ok);
    return std::nullopt;
  }
  // A helper ended by a signal has no usable exit code and counts as -1.
  const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (!hello_) {
    screen_.ShowMessage(copy::MessageKind::Error,
                        status == kDialogDismissed ? kDismissedMessage : kRefusedMessage,
                        copy::Buttons::Ok);
    return std::nullopt;
  }
  if (!end_status_) {
    screen_.ShowMessage(copy::MessageKind::Error, kHelperBroke, copy::Buttons::Ok);
    screen_.ShowProgress(false);
  }
  return status;
}

void HelperRun::Send(ToHelper event) {
  if (process_ == nullptr) return;
  const std::string frame = copy::relay::Encode(static_cast<std::uint8_t>(event), 0);
  process_->write(frame.data(), static_cast<qint64>(frame.size()));
}

void HelperRun::ReadFrames() {
  // A box waits inside Dispatch; frames that arrive meanwhile are read after it.
  if (process_ == nullptr || dispatching_) return;
  dispatching_ = true;
  for (;;) {
    // Read again on each pass, because a box in Dispatch may have let more bytes arrive without a
    // nested call taking them.
    const QByteArray bytes = process_->readAllStandardOutput();
    if (!bytes.isEmpty()) reader_.Feed(std::string_view(bytes.constData(), bytes.size()));
    std::optional<Frame> frame = reader_.Next();
    if (!frame) break;
    Dispatch(*frame);
    if (process_ == nullptr) break;
  }
  if (reader_.broken() && process_ != nullptr) process_->kill();
  dispatching_ = false;
}

void HelperRun::Dispatch(const Frame& frame) {
  if (frame.Is(ToWindow::Hello)) {
    hello_ = true;
  } else if (frame.Is(ToWindow::Message)) {
    const auto message = copy::relay::MessageOf(frame.number);
    if (!message) return;
    // The next frame is not dispatched until the box is closed, so replies leave in the order of
    // the boxes.
    const copy::Answer answer = screen_.ShowMessage(message->first, frame.text, message->second);
    if (process_ != nullptr) {
      const std::string reply = copy::relay::Encode(static_cast<std::uint8_t>(ToHelper::Answer),
                                                    static_cast<std::int32_t>(answer));
      process_->write(reply.data(), static_cast<qint64>(reply.size()));
    }
  } else if (frame.Is(ToWindow::Caption)) {
    screen_.SetCaption(frame.text);
  } else if (frame.Is(ToWindow::Footer)) {
    screen_.SetFooter(frame.text);
  } else if (frame.Is(ToWindow::Status)) {
    screen_.SetStatus(frame.text);
  } else if (frame.Is(ToWindow::Repaint)) {
    screen_.RepaintMainWindow();
  } else if (frame.Is(ToWindow::DirLabel)) {
    screen_.SetDirLabel(frame.text);
  } else if (frame.Is(ToWindow::Progress)) {
    screen_.ShowProgress(frame.number != 0);
  } else if (frame.Is(ToWindow::FileName)) {
    screen_.SetFileName(frame.text);
  } else if (frame.Is(ToWindow::Gauge)) {
    screen_.SetGauge(frame.number);
  } else if (frame.Is(ToWindow::RequestEnd)) {
    screen_.RequestEnd();
  } else if (frame.Is(ToWindow::End)) {
    // Run only checks that this is set; what it returns is the exit status of the process.
    end_status_ = frame.number;
  }
}

void HelperRun::ReadTranscript() {
  if (process_ == nullptr) return;
  transcript_ += process_->readAllStandardError();
  if (transcript_path_.isEmpty()) {
    // Without a path the output is still read and dropped, so it does not pile up in memory.
    transcript_.clear();
    return;
  }
  // Whole lines only, as they come; what pkexec itself says is not the helper's transcript.
  const qsizetype end = transcript_.lastIndexOf('\n');
  if (end < 0) return;
  QByteArray lines;
  for (const QByteArray& line : transcript_.left(end).split('\n')) {
    if (line.startsWith('{')) lines += line + '\n';
  }
  // Keeps the unfinished rest for the next call: from "{a}\nnote\n{b" end is 8, "{a}" is written,
  // "note" is dropped and "{b" stays.
  transcript_.remove(0, end + 1);
  QFile file(transcript_path_);
  if (!lines.isEmpty() && file.open(QIODevice::Append)) file.write(lines);
}

}  // namespace setup::gui
