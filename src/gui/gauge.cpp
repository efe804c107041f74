#include "gui/gauge.h"

#include <QPainter>

#include <algorithm>

namespace setup::gui {

Gauge::Gauge(QWidget* parent) : QWidget(parent) {}

void Gauge::setValue(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == value_) return;
  value_ = percent;
  // Drawn at the next pass of the event loop, so a value that a newer one replaces before
  // then is never drawn, and no value is drawn twice.
  update();
}

void Gauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  const QRect inside = rect().adjusted(1, 1, -1, -1);
  const QRect bar(inside.left(), inside.top(), inside.width() * value_ / 100, inside.height());
  const QString text = QString::number(value_) + "%";

  p.fillRect(inside, Qt::white);
  p.setPen(Qt::black);
  p.drawText(inside, Qt::AlignCenter, text);
  p.fillRect(bar, Qt::black);
  p.setClipRect(bar);
  p.setPen(Qt::white);
  p.drawText(inside, Qt::AlignCenter, text);
  p.setClipping(false);
  p.setPen(Qt::black);
  p.drawRect(frame);
}

}  // namespace setup::gui
