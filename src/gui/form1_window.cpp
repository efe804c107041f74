#include "gui/form1_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStorageInfo>

#include "app/version.h"
#include "gui/bevel.h"
#include "gui/directory_list.h"
#include "gui/fonts.h"
#include "gui/picture.h"
#include "gui/qt_screen.h"
#include "platform/interruption.h"

namespace setup::gui {
namespace {

constexpr char kFooter[] = "Quenda Software";
constexpr int kDirLabelWidth = 285;  // the group box's inside

// Without a width the widget takes the size of its contents at this moment, so its text and font
// must be set before the call.
template <typename W>
W* Place(W* widget, const char* name, int x, int y, int w = -1, int h = -1) {
  widget->setObjectName(name);
  if (w < 0) {
    widget->adjustSize();
    widget->move(x, y);
  } else {
    widget->setGeometry(x, y, w, h);
  }
  return widget;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                    int x) {
  auto* button = Place(new QPushButton(caption, parent), name, x, 304, 73, 25);
  button->setToolTip(hint);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

TopLineBevel* Bevel(QWidget* parent, const char* name, int y) {
  return Place(new TopLineBevel(parent), name, 176, y, 353, 9);
}

// The index in `roots` of the mount that holds `directory`: the longest root that is the
// directory itself or one of its parents; -1 when none is.
qsizetype MountHolding(const QString& directory, const QStringList& roots) {
  qsizetype best = -1;
  qsizetype best_length = -1;
  for (qsizetype i = 0; i < roots.size(); ++i) {
    const QString& root = roots[i];
    // The slash keeps "/mnt" from matching "/mnt2"; the root "/" already ends in one. For
    // "/mnt/a/inner/x", the roots "/", "/mnt" and "/mnt/a/inner" all hold it, and the last wins
    // with 12 characters. Of two equal roots the first stays.
    const bool holds =
        directory == root || directory.startsWith(root.endsWith('/') ? root : root + '/');
    if (holds && root.size() > best_length) {
      best = i;
      best_length = root.size();
    }
  }
  return best;
}

}  // namespace

// Drops one leading part at a time until the rest fits. "/srv/kunde/palix" splits into an empty
// part and three names, so the tries are ".../srv/kunde/palix", then ".../kunde/palix". The last
// name is returned as ".../palix" without being measured, so the result can be wider than the
// width asked for.
QString ShortenedPath(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  QStringList parts = path.split('/');
  while (parts.size() > 2) {
    parts.removeFirst();
    const QString shortened = "..." + QString("/") + parts.join('/');
    if (metrics.horizontalAdvance(shortened) <= width) return shortened;
  }
  return "..." + QString("/") + parts.last();
}

Form1Window::Form1Window(app::TForm1& form, QtScreen& screen, platform::Env& env)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(form),
      screen_(screen) {
  setObjectName("Form1");
  setFixedSize(607, 417);
  setFont(DialogFont());
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);  // the button-face colour

  auto* label1 = Place(new QLabel(this), "Label1", 192, 8, 351, 39);
  label1->setWordWrap(true);
  label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label1->setText(
      "Wählen Sie das Verzeichnis, in welches das Update installiert werden soll. Bei einer "
      "PC-Netzversion muß das Serververzeichnis angegeben werden. Bei einer Unix-Version muß das "
      "Workstation-Verzeichnis gewählt werden.");

  auto* image1 = Place(new QLabel(this), "Image1", 24, 40, 137, 257);
  image1->setPixmap(MakeImage1());
  image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // drawn unscaled

  Bevel(this, "Bevel2", 63);

  auto* group_box =
      Place(new QGroupBox("Installationsverzeichnis:", this), "GroupBox1", 208, 72, 297, 41);
  group_box->setFont(DialogFont(true));
  dir_label_ = new QLabel(group_box);
  dir_label_->setFont(DialogFont());
  dir_label_->setToolTip("gewähltes Installationsverzeichnis");
  Place(dir_label_, "DirLabel", 6, 17);

  directory_list_ = Place(new DirectoryList(env, this), "DirectoryListBox1", 208, 120, 297, 113);
  directory_list_->setToolTip("Verzeichnis in dem Palix installiert ist");
  dir_label_->setBuddy(directory_list_);
  connect(directory_list_, &DirectoryList::directoryChanged, this, &Form1Window::setTargetDir);
  connect(directory_list_, &DirectoryList::directoryChanged, this, &Form1Window::showDriveOf);
  connect(directory_list_, &DirectoryList::directoryChanged, this,
          [this] { form_.DirectoryOpened(); });

  auto* label3 = new QLabel("Laufwerk:", this);
  label3->setFont(DialogFont(true));
  Place(label3, "Label3", 208, 240);

  drive_box_ = Place(new QComboBox(this), "DriveComboBox1", 208, 256, 297, 19);
  drive_box_->setToolTip("Laufwerk in dem Palix installiert ist");
  connect(drive_box_, &QComboBox::activated, this, [this](int index) {
    directory_list_->openDirectory(drive_box_->itemData(index).toString());
  });

  Bevel(this, "Bevel1", 288);

  auto* ok = Button(this, "Button1", "&OK", "Kopiervorgang starten", 232);
  auto* cancel = Button(this, "Button2", "&Abbruch", "Programm beenden", 328);
  auto* help = Button(this, "HilfeButton", "&Hilfe", "Hilfe zum Programm anzeigen", 424);
  connect(ok, &QPushButton::clicked, this, [this] {
    if (ok_elsewhere_ && ok_elsewhere_()) {
      finishHandler();
      return;
    }
    form_.Button1Click();
    // A signal that came during an update that must be whole or nothing ends the program once
    // the installation is put back.
    if (const int signal = platform::SignalThatStoppedTheRun(); signal != 0) {
      QCoreApplication::exit(128 + signal);
      return;
    }
    finishHandler();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (close_elsewhere_ && close_elsewhere_()) return;
    form_.Button2Click();
    finishHandler();
  });
  connect(help, &QPushButton::clicked, this, [this] { form_.HilfeButtonClick(); });

  Place(new QLabel(QString("V. ") + app::kVersion, this), "Label5", 8, 376);
  label4_ = Place(new QLabel(kFooter, this), "Label4", 464, 376);

  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  Place(panel, "Panel1", 0, 394, 607, 23);
  label2_ = Place(new QLabel(panel), "Label2", 8, 8);
  label2_->setFixedHeight(13);

  // Texts come from the medium, the installation and file names: they are shown as typed,
  // never read as markup.
  for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);

  setTabOrder(directory_list_, drive_box_);
  setTabOrder(drive_box_, ok);
  setTabOrder(ok, cancel);
  setTabOrder(cancel, help);
  group_box->setFocusPolicy(Qt::NoFocus);
  panel->setFocusPolicy(Qt::NoFocus);
  directory_list_->setFocus();
}

void Form1Window::startIn(const QString& directory) {
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (volume.isValid() && volume.isReady()) roots.append(volume.rootPath());
  }
  // The drives come first, because opening the directory makes showDriveOf search the box's
  // entries.
  setDrives(roots);
  directory_list_->openDirectory(directory);
  directory_list_->setFocus();
}

void Form1Window::setDrives(const QStringList& roots) {
  drive_box_->clear();
  for (const QString& root : roots) drive_box_->addItem(root, root);
  // Clearing the box lost its selection, so it is found again for the directory already open.
  showDriveOf(directory_list_->directory());
}

void Form1Window::showDriveOf(const QString& directory) {
  QStringList roots;
  for (int i = 0; i < drive_box_->count(); ++i) roots.append(drive_box_->itemData(i).toString());
  // When no listed mount holds the directory the index is -1, which leaves the box with nothing
  // selected.
  drive_box_->setCurrentIndex(static_cast<int>(MountHolding(directory, roots)));
}

void Form1Window::setTargetDir(const QString& path) {
  target_dir_ = path;
  // Only the label gets the shortened text; target_dir_ keeps the whole path, which is what an
  // update in the helper is given.
  dir_label_->setText(ShortenedPath(path, dir_label_->fontMetrics(), kDirLabelWidth));
  dir_label_->adjustSize();
}

void Form1Window::setStatus(const QString& text) {
  label2_->setText(text);
  label2_->adjustSize();
}

void Form1Window::setFooter(const QString& text) {
  label4_->setText(text);
  label4_->adjustSize();
}

void Form1Window::closeEvent(QCloseEvent* event) {
  // The close box acts as Abbruch does: during an installation it asks the cancel question.
  event->ignore();
  // The event stays ignored on both paths, so the window remains open unless finishHandler ends
  // the program.
  if (close_elsewhere_ && close_elsewhere_()) return;
  form_.Button2Click();
  finishHandler();
}

// Both conditions matter when Abbruch is pressed during an installation: its handler runs inside
// Button1Click, while Installing() still holds, so nothing quits there. OK's handler calls this
// again once Button1Click has returned.
void Form1Window::finishHandler() {
  if (screen_.endRequested() && !form_.Installing()) QCoreApplication::quit();
}

}  // namespace setup::gui
