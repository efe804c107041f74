// Gauge1: a horizontal bar from 0 to 100 that prints its percentage inside the bar, black on
// white, the text inverted where the bar covers it.
#pragma once

#include <QWidget>

namespace setup::gui {

class Gauge : public QWidget {
 public:
  explicit Gauge(QWidget* parent = nullptr);

  int value() const { return value_; }
  void setValue(int percent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_ = 0;
};

}  // namespace setup::gui
