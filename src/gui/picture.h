// The picture at the left of the main window.
#pragma once

#include <QPixmap>

namespace setup::gui {

// A 140 x 256 picture: an installation medium above a stylised machine, on a gradient.
QPixmap MakeImage1();

}  // namespace setup::gui
