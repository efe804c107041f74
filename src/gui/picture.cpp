/*
 * Paints the main window's picture with QPainter calls. Later shapes cover earlier ones, so the
 * drawing order is the stacking order, and a pen or brush stays in force until the next one is
 * set. The coordinates are absolute pixels, so a new size means moving the shapes as well.
 */
#include "gui/picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace setup::gui {

QPixmap MakeImage1() {
  QPixmap pixmap(140, 256);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, 256);
  sky.setColorAt(0.0, QColor(16, 48, 112));
  sky.setColorAt(1.0, QColor(96, 160, 224));
  // The pixels of a new QPixmap are undefined, so the gradient has to fill the whole area first.
  p.fillRect(pixmap.rect(), sky);

  // The medium: a disc with its label and hole.
  p.setPen(QPen(QColor(230, 230, 240), 2));
  p.setBrush(QColor(200, 210, 230));
  p.drawEllipse(QPointF(70, 70), 46, 46);
  p.setBrush(QColor(250, 250, 255));
  p.drawEllipse(QPointF(70, 70), 18, 18);
  p.setBrush(QColor(16, 48, 112));
  p.drawEllipse(QPointF(70, 70), 6, 6);

  // Arrows from the medium down into the machine.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 200, 40));
  for (int i = 0; i < 2; ++i) {
    // The arrows span y 128 to 148 and 150 to 170, which keeps both above the screen's top edge at
    // 182.
    const int y = 128 + i * 22;
    QPainterPath arrow;
    arrow.moveTo(62, y);
    arrow.lineTo(78, y);
    arrow.lineTo(78, y + 8);
    arrow.lineTo(88, y + 8);
    arrow.lineTo(70, y + 20);
    arrow.lineTo(52, y + 8);
    arrow.lineTo(62, y + 8);
    arrow.closeSubpath();
    p.drawPath(arrow);
  }

  // The machine: a screen on a stand.
  p.setPen(QPen(QColor(30, 30, 40), 2));
  p.setBrush(QColor(220, 220, 220));
  p.drawRoundedRect(QRectF(22, 182, 96, 54), 4, 4);
  p.setBrush(QColor(40, 90, 60));
  p.drawRect(QRectF(30, 189, 80, 38));
  p.setBrush(QColor(220, 220, 220));
  p.drawRect(QRectF(60, 236, 20, 8));
  p.drawRect(QRectF(42, 244, 56, 6));
  p.setPen(QColor(160, 255, 170));
  p.drawLine(36, 200, 90, 200);
  p.drawLine(36, 208, 76, 208);
  p.drawLine(36, 216, 84, 216);
  return pixmap;
}

}  // namespace setup::gui
