// The progress window ProgressForm: the view of TProgressForm.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "copy/progress_form.h"
#include "copy/screen_relay.h"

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

  // While `relay` returns true, Abbrechen, the close box and the loss of the focus to the main
  // window go to the run in the helper instead of this process's TProgressForm.
  void setRelay(std::function<bool(copy::relay::ToHelper)> relay) { relay_ = std::move(relay); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  copy::TProgressForm& form_;
  QWidget* main_window_;
  std::function<bool(copy::relay::ToHelper)> relay_;
  QLabel* dateiname_ = nullptr;
  Gauge* gauge_ = nullptr;
};

}  // namespace setup::gui
