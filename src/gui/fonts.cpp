/*
 * Builds each font from families in order of preference, so a missing face falls back to the next,
 * and sizes it in pixels, independent of the screen's dots per inch.
 */
#include "gui/fonts.h"

#include <QStringList>

namespace setup::gui {
namespace {

QFont Font(const QStringList& families, int pixel_size, bool bold) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

}  // namespace

QFont DialogFont(bool bold) {
  return Font({"Liberation Sans", "Arimo", "DejaVu Sans Condensed"}, 10, bold);
}

QFont FileNameFont() { return Font({"Arial", "Liberation Sans", "DejaVu Sans"}, 13, false); }

QFont SystemFont() { return Font({"System", "Liberation Sans", "DejaVu Sans"}, 13, true); }

}  // namespace setup::gui
