// The progress window ProgressForm: the view of TProgressForm.
#pragma once

#include <QString>
#include <QWidget>

#include "copy/progress_form.h"

class QLabel;

namespace setup::gui {

class Gauge;

class ProgressWindow : public QWidget {
 public:
  // `main_window` is the window whose taking the focus restarts the count.
  ProgressWindow(copy::TProgressForm& form, QWidget* main_window);

  // Shows `text` in Dateiname, drawn at once or, when `draw_now` is false, with the next pass
  // of the event loop.
  void setFileName(const QString& text, bool draw_now = true);
  Gauge* gauge() const { return gauge_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  copy::TProgressForm& form_;
  QWidget* main_window_;
  QLabel* dateiname_ = nullptr;
  Gauge* gauge_ = nullptr;
};

}  // namespace setup::gui
