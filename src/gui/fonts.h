// The fonts of the installer's windows, with the closest substitutes where the Windows fonts
// are not installed.
#pragma once

#include <QFont>

namespace setup::gui {

// "MS Sans Serif", 8 point (11 pixels high): the main window and its controls.
QFont DialogFont(bool bold = false);

// "Arial", 13 pixels high: the file name in the progress window.
QFont FileNameFont();

// "System", 13 pixels high: the progress window itself.
QFont SystemFont();

}  // namespace setup::gui
