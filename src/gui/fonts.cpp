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
  return Font({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"}, 11,
              bold);
}

QFont FileNameFont() { return Font({"Arial", "Liberation Sans", "DejaVu Sans"}, 13, false); }

QFont SystemFont() { return Font({"System", "Liberation Sans", "DejaVu Sans"}, 13, true); }

}  // namespace setup::gui
