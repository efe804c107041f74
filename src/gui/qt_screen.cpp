#include "gui/qt_screen.h"

#include <QApplication>
#include <QMessageBox>

#include "gui/form1_window.h"
#include "gui/gauge.h"
#include "gui/progress_window.h"

namespace setup::gui {
namespace {

constexpr qint64 kPassIntervalMs = 10;

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

copy::Answer QtScreen::ShowMessage(copy::MessageKind kind, std::string_view text,
                                   copy::Buttons buttons) {
  if (automatic_answer_) {
    if (auto answer = automatic_answer_(kind, std::string(text), buttons)) return *answer;
  }
  QMessageBox::Icon icon = QMessageBox::Information;
  QString title = "Information";
  switch (kind) {
    case copy::MessageKind::Error:
      icon = QMessageBox::Critical;
      title = "Error";
      break;
    case copy::MessageKind::Warning:
      icon = QMessageBox::Warning;
      title = "Warning";
      break;
    case copy::MessageKind::Information:
      break;
    case copy::MessageKind::Confirmation:
      icon = QMessageBox::Question;
      title = "Confirm";
      break;
  }
  QString shown = FromUtf8(text);
  shown.replace('\r', '\n');
  const bool question = buttons == copy::Buttons::YesNo;
  QWidget* parent = QApplication::activeWindow() ? QApplication::activeWindow() : main_;
  QMessageBox box(icon, title, shown,
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);  // texts hold paths and texts from the medium
  box.setWindowModality(Qt::ApplicationModal);
  const int result = box.exec();
  if (!question) return copy::Answer::Ok;
  return result == QMessageBox::Yes ? copy::Answer::Yes : copy::Answer::No;
}

void QtScreen::DeliverPendingMessages() {
  // A pass of the event loop costs far more than copying a 2048-byte block, and Qt 6 has no
  // cheap way to ask whether input is waiting. So the copy lets messages through when about
  // kPassIntervalMs has gone by since the last pass: a click is answered, and the windows are
  // drawn, within that time, and a large file costs a few passes instead of one per block.
  if (PassDue()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ++passes_;
    since_pass_.start();
  }
  ++deliveries_;
  if (on_deliver) on_deliver(deliveries_);
}

void QtScreen::WaitingForDisk() {
  // As between blocks, but no delivery of the copy is counted.
  if (PassDue()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ++passes_;
    since_pass_.start();
  }
}

bool QtScreen::PassDue() const {
  return !since_pass_.isValid() || since_pass_.hasExpired(kPassIntervalMs);
}

void QtScreen::SetCaption(std::string_view text) { main_->setWindowTitle(FromUtf8(text)); }

void QtScreen::SetFooter(std::string_view text) { main_->setFooter(FromUtf8(text)); }

void QtScreen::SetStatus(std::string_view text) { main_->setStatus(FromUtf8(text)); }

void QtScreen::RepaintMainWindow() { main_->repaint(); }

std::string QtScreen::DirLabel() const { return main_->targetDir().toStdString(); }

void QtScreen::SetDirLabel(std::string_view text) { main_->setTargetDir(FromUtf8(text)); }

void QtScreen::ShowProgress(bool visible) {
  if (visible) {
    progress_->show();
    progress_->raise();
    progress_->activateWindow();
  } else {
    progress_->hide();
  }
}

void QtScreen::SetFileName(std::string_view text) {
  // Drawn at once, before the copy starts, when the windows are due to be drawn. A name that
  // follows the last pass by less than kPassIntervalMs is drawn with the next pass, within
  // that time: drawing each of a run of small files' names at once costs more than their
  // copies, and no screen shows names that change faster than that.
  progress_->setFileName(FromUtf8(text), PassDue());
}

void QtScreen::SetGauge(int percent) { progress_->gauge()->setValue(percent); }

}  // namespace setup::gui
