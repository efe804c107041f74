#include "gui/directory_list.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "platform/paths.h"
#include "platform/run_state.h"

namespace setup::gui {
namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kRowHeight = 16;

// Rows of a fixed height; the style would add a margin around the 16-pixel icon.
class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
  }
};

}  // namespace

DirectoryList::DirectoryList(platform::Env& env, QWidget* parent) : QListWidget(parent), env_(env) {
  setIconSize(QSize(16, 16));
  setUniformItemSizes(true);
  setItemDelegate(new RowDelegate(this));
  connect(this, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { openDirectory(item->data(kPathRole).toString()); });
}

bool DirectoryList::viewportEvent(QEvent* event) {
  // The item view would show a row's own hint, which the rows do not have, and nothing below
  // the rows.
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), toolTip(), viewport());
    return true;
  }
  return QListWidget::viewportEvent(event);
}

bool DirectoryList::openDirectory(const QString& path) {
  {
    // A lookup of its own, between runs: it ends before those who hear of the change act.
    platform::RunState run(env_);
    if (!platform::ChangeDirectory(run, path.toStdString())) return false;
    directory_ = QString::fromStdString(platform::CurrentDirectory(run));
  }
  fill();
  emit directoryChanged(directory_);
  return true;
}

void DirectoryList::fill() {
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);

  // The path from the root down to the opened directory, each level indented a little more.
  QStringList parts = directory_.split('/', Qt::SkipEmptyParts);
  QString path = "/";
  auto add = [this](const QIcon& icon, const QString& text, const QString& target, int level) {
    auto* item = new QListWidgetItem(icon, QString(level * 2, ' ') + text, this);
    item->setData(kPathRole, target);
  };
  add(open, "/", "/", 0);
  for (int i = 0; i < parts.size(); ++i) {
    path = path == "/" ? "/" + parts[i] : path + "/" + parts[i];
    add(open, parts[i], path, i + 1);
  }
  const QStringList children =
      QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& child : children) {
    add(closed, child, directory_ == "/" ? "/" + child : directory_ + "/" + child,
        static_cast<int>(parts.size()) + 1);
  }
  setCurrentRow(static_cast<int>(parts.size()));
}

}  // namespace setup::gui
