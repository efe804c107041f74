// The fonts of the installer's windows. The Windows faces are not installed on a Linux desktop,
// so each window uses the closest face a Debian desktop has, at a size whose metrics fit the
// window's fixed layout.
#pragma once

#include <QFont>

namespace setup::gui {

// The main window and its controls. The Windows face is an 8-point (11-pixel) bitmap font with
// narrow letters; Liberation Sans (Arial's metrics) at 11 pixels is about a tenth wider, so the
// three-line instruction Label1 would need a fourth line. At 10 pixels its lines are 11 pixels
// apart and every text keeps the width and height the layout gives it. DejaVu Sans Condensed
// has nearly the same widths and stands in where Liberation Sans is missing.
QFont DialogFont(bool bold = false);

// "Arial", 13 pixels high: the file name in the progress window.
QFont FileNameFont();

// "System", 13 pixels high: the progress window itself.
QFont SystemFont();

}  // namespace setup::gui
