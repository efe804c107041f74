/*
 * Paints the two rows in the widget's own palette colours, across its full width at the time of
 * each repaint.
 */
#include "gui/bevel.h"

#include <QPainter>
#include <QPalette>

namespace setup::gui {

TopLineBevel::TopLineBevel(QWidget* parent) : QWidget(parent) {}

void TopLineBevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(0, 0, width() - 1, 0);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(0, 1, width() - 1, 1);
}

}  // namespace setup::gui
