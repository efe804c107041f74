// A lowered bevel that is a line along its top edge only: a shadow row at the top and a
// highlight row below it, the rest of its rectangle left to the window's background.
#pragma once

#include <QWidget>

namespace setup::gui {

class TopLineBevel : public QWidget {
 public:
  explicit TopLineBevel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace setup::gui
