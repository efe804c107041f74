#include "gui/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "gui/fonts.h"
#include "gui/gauge.h"

namespace setup::gui {
namespace {

constexpr int kWidth = 378;
constexpr int kNameLeft = 8;
constexpr int kNameMinWidth = 62;

}  // namespace

ProgressWindow::ProgressWindow(copy::TProgressForm& form, QWidget* main_window)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(form),
      main_window_(main_window) {
  setObjectName("ProgressForm");
  setWindowTitle("Kopiervorgang");
  setFixedSize(kWidth, 142);
  setFont(SystemFont());
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  dateiname_ = new QLabel(this);
  dateiname_->setObjectName("Dateiname");
  dateiname_->setFont(FileNameFont());
  dateiname_->setAlignment(Qt::AlignCenter);
  dateiname_->setTextFormat(Qt::PlainText);  // a file name, never markup
  dateiname_->move(kNameLeft, 16);
  setFileName("Dateiname");

  gauge_ = new Gauge(this);
  gauge_->setObjectName("Gauge1");
  gauge_->setGeometry(8, 38, 361, 43);

  auto* abbrechen = new QPushButton("Abbrechen", this);
  abbrechen->setObjectName("AbbrechenButton");
  abbrechen->setGeometry(144, 96, 89, 33);
  abbrechen->setAutoDefault(false);
  abbrechen->setFocusPolicy(Qt::StrongFocus);
  connect(abbrechen, &QPushButton::clicked, this, [this] {
    if (relay_ && relay_(copy::relay::ToHelper::Abbrechen)) return;
    form_.AbbrechenButtonClick();
  });
}

void ProgressWindow::setFileName(const QString& text, bool draw_now) {
  // The label widens to fit its text; a path too long for the window is shortened in the
  // middle rather than cut off.
  const int room = kWidth - 2 * kNameLeft;
  const QFontMetrics metrics = dateiname_->fontMetrics();
  const QString shown = metrics.elidedText(text, Qt::ElideMiddle, room);
  dateiname_->setText(shown);
  dateiname_->resize(std::clamp(metrics.horizontalAdvance(shown) + 4, kNameMinWidth, room), 16);
  if (draw_now) {
    dateiname_->repaint();
  } else {
    dateiname_->update();
  }
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
  // The helper's handler decides, and hides the window through the screen when it closes.
  if (relay_ && relay_(copy::relay::ToHelper::CloseProgress)) {
    event->ignore();
    return;
  }
  if (form_.FormClose() == copy::TProgressForm::CloseAction::Hide) {
    event->accept();
  } else {
    event->ignore();
  }
}

void ProgressWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible()) return;
  // Which window took the focus is known once the change has been delivered.
  QTimer::singleShot(0, this, [this] {
    if (QApplication::activeWindow() != main_window_) return;
    if (relay_ && relay_(copy::relay::ToHelper::DeactivateProgress)) return;
    form_.FormDeactivate();
  });
}

}  // namespace setup::gui
