// DirectoryListBox1: the path of its directory from the root, one line per level, followed by
// the directory's subdirectories. Double click or Enter opens a directory; selecting one
// opens nothing. Rows are 16 pixels high; folders whose names start with a dot are hidden
// folders on this system and are not listed.
#pragma once

#include <QListWidget>
#include <QString>

#include "platform/env.h"

namespace setup::gui {

class DirectoryList : public QListWidget {
  Q_OBJECT

 public:
  // A list whose directories are looked up and entered through `env`.
  explicit DirectoryList(platform::Env& env, QWidget* parent = nullptr);

  // The opened directory, a whole path.
  const QString& directory() const { return directory_; }

  // Opens `path`: it becomes the process's current directory and the list shows it. Returns
  // false, changing nothing, when it cannot be entered.
  bool openDirectory(const QString& path);

 signals:
  void directoryChanged(const QString& path);

 protected:
  // The list's hint shows wherever the pointer rests over it, on a row or below the rows.
  bool viewportEvent(QEvent* event) override;

 private:
  void fill();

  platform::Env& env_;
  QString directory_;
};

}  // namespace setup::gui
