// The main window Form1: the view of TForm1. It lays out the controls, links the drive box,
// the directory list and DirLabel, and hands the buttons to TForm1's handlers.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/form1.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace setup::gui {

class DirectoryList;
class QtScreen;

class Form1Window : public QWidget {
  Q_OBJECT

 public:
  // The directory list looks up and enters directories through `env`.
  Form1Window(app::TForm1& form, QtScreen& screen, platform::Env& env);

  // TargetDir: the whole path of the opened directory, whatever DirLabel has room to show.
  const QString& targetDir() const { return target_dir_; }
  void setTargetDir(const QString& path);

  void setStatus(const QString& text);
  void setFooter(const QString& text);

  // Fills the drive box with the mounted file systems and opens `directory` in the directory
  // list.
  void startIn(const QString& directory);

  // While `handler` returns true, OK, Abbruch and the close box are taken care of elsewhere
  // (by the run in the helper): OK's handler is asked first and runs TForm1's only when it
  // returns false; so are Abbruch's and the close box's.
  void setOkElsewhere(std::function<bool()> handler) { ok_elsewhere_ = std::move(handler); }
  void setCloseElsewhere(std::function<bool()> handler) { close_elsewhere_ = std::move(handler); }

  // The drive box lists the file systems mounted at `roots` (whole paths). Whichever directory
  // the list opens, the box shows the one that holds it.
  void setDrives(const QStringList& roots);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Leaves the event loop once a handler has asked the program to end and no installation is
  // running any more.
  void finishHandler();
  void showDriveOf(const QString& directory);

  app::TForm1& form_;
  QtScreen& screen_;
  std::function<bool()> ok_elsewhere_;
  std::function<bool()> close_elsewhere_;
  QString target_dir_;
  QLabel* dir_label_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label4_ = nullptr;
  DirectoryList* directory_list_ = nullptr;
  QComboBox* drive_box_ = nullptr;
};

// `path` shortened to fit `width` pixels in `metrics`, leading directories replaced by "...".
QString ShortenedPath(const QString& path, const QFontMetrics& metrics, int width);

}  // namespace setup::gui
