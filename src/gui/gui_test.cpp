// The windows of the desktop program, on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "app/form1.h"
#include "backup/backup_recorder.h"
#include "backup/record_place.h"
#include "copy/install_file.h"
#include "gui/desktop_program.h"
#include "gui/directory_list.h"
#include "gui/gauge.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"

namespace setup::gui {
namespace {

using copy::Answer;
using setup::testing::TempDir;

// The test's own looks at the disk, each in a run of its own between the program's runs.
bool FileExists(const std::string& path) {
  platform::RunState run(platform::PosixEnvironment());
  return platform::FileExists(run, path);
}
bool DirectoryExists(const std::string& path) {
  platform::RunState run(platform::PosixEnvironment());
  return platform::DirectoryExists(run, path);
}
bool ChangeDirectory(const std::string& path) {
  platform::RunState run(platform::PosixEnvironment());
  return platform::ChangeDirectory(run, path);
}

// A desktop program on a medium and installation laid out by the sample script, with every
// message box answered through the seam and recorded.
struct Desktop {
  platform::Env& env = platform::PosixEnvironment();
  TempDir dir;
  std::string medium = dir.Path("sample/medium");
  std::string installation = dir.Path("sample/installation");
  std::string cwd = env.CurrentDirectory();
  std::unique_ptr<DesktopProgram> program;
  std::vector<std::string> messages;
  Answer question_answer = Answer::No;

  // `prepare` may change the sample before the program starts.
  explicit Desktop(const std::function<void(Desktop&)>& prepare = nullptr) {
    const std::string command = std::string(SETUP_SOURCE_DIR) + "/scripts/make-sample.sh '" +
                                dir.Path("sample") + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    if (prepare) prepare(*this);
    ChangeDirectory(installation);
    program = std::make_unique<DesktopProgram>(env, medium);
    program->screen().SetAutomaticAnswer(
        [this](copy::MessageKind, const std::string& text, copy::Buttons buttons) {
          messages.push_back(text);
          return buttons == copy::Buttons::YesNo ? question_answer : Answer::Ok;
        });
    program->Show();
  }
  ~Desktop() { ChangeDirectory(cwd); }

  template <typename W = QWidget>
  W* Find(const char* name) {
    W* widget = program->main_window().findChild<W*>(name);
    if (widget == nullptr) widget = program->progress_window().findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::string Read(const std::string& relative) {
    std::ifstream in(installation + "/" + relative, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
};

TEST(MainWindow, ControlsSitWhereTheyBelongWithTheirCaptionsAndHints) {
  Desktop d;
  EXPECT_EQ(d.program->main_window().size(), QSize(607, 417));
  EXPECT_EQ(d.program->main_window().windowTitle(), "Quenda UPDATE");
  static const struct {
    const char* name;
    QRect geometry;  // an empty size: the control sizes itself
    const char* caption;
    const char* hint;
  } cases[] = {
      {"Label1", {192, 8, 351, 39}, "Wählen Sie das Verzeichnis, in welches das Update", ""},
      {"Image1", {24, 40, 137, 257}, nullptr, ""},
      {"Bevel2", {176, 63, 353, 9}, nullptr, ""},
      {"GroupBox1", {208, 72, 297, 41}, "Installationsverzeichnis:", ""},
      {"DirectoryListBox1",
       {208, 120, 297, 113},
       nullptr,
       "Verzeichnis in dem Palix installiert ist"},
      {"Label3", {208, 240, 0, 0}, "Laufwerk:", ""},
      {"DriveComboBox1", {208, 256, 297, 19}, nullptr, "Laufwerk in dem Palix installiert ist"},
      {"Bevel1", {176, 288, 353, 9}, nullptr, ""},
      {"Button1", {232, 304, 73, 25}, "&OK", "Kopiervorgang starten"},
      {"Button2", {328, 304, 73, 25}, "&Abbruch", "Programm beenden"},
      {"HilfeButton", {424, 304, 73, 25}, "&Hilfe", "Hilfe zum Programm anzeigen"},
      {"Label5", {8, 376, 0, 0}, "V. 2.9", ""},
      {"Label4", {464, 376, 0, 0}, "Quenda Software", ""},
      {"Panel1", {0, 394, 607, 23}, nullptr, ""},
  };
  for (const auto& c : cases) {
    QWidget* widget = d.Find(c.name);
    if (widget == nullptr) continue;
    if (c.geometry.width() > 0) {
      EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    } else {
      EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
    }
    EXPECT_EQ(widget->toolTip().toStdString(), c.hint) << c.name;
    if (c.caption == nullptr) continue;
    QString caption;
    if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget)) caption = box->title();
    EXPECT_TRUE(caption.startsWith(QString::fromUtf8(c.caption))) << c.name;
  }
  auto* dir_label = d.Find<QLabel>("DirLabel");
  EXPECT_EQ(dir_label->mapTo(d.Find("GroupBox1"), QPoint(0, 0)), QPoint(6, 17));
  EXPECT_EQ(dir_label->toolTip(), "gewähltes Installationsverzeichnis");
  EXPECT_EQ(d.Find("Label2")->mapTo(d.Find("Panel1"), QPoint(0, 0)), QPoint(8, 8));
  EXPECT_EQ(d.Find<QLabel>("Label2")->text().toStdString(),
            "Bestätigen Sie Ihre Wahl mit der OK-Taste oder beenden Sie mit der Abbruch-Taste");
  EXPECT_EQ(d.Find<QLabel>("Image1")->pixmap().size(), QSize(140, 256));
}

// Every label of both windows shows its whole text: a word-wrapped label has room for all its
// lines, any other for its line, and the label lies inside the control that holds it.
TEST(MainWindow, EveryLabelShowsItsWholeText) {
  Desktop d;
  QList<QLabel*> labels = d.program->main_window().findChildren<QLabel*>();
  labels += d.program->progress_window().findChildren<QLabel*>();
  std::set<std::string> checked;
  for (QLabel* label : labels) {
    if (label->text().isEmpty()) continue;  // Image1 shows a picture
    checked.insert(label->objectName().toStdString());
    const std::string name = label->objectName().toStdString();
    const QRect room = label->contentsRect();
    const QFontMetrics metrics = label->fontMetrics();
    if (label->wordWrap()) {
      EXPECT_LE(label->heightForWidth(label->width()), label->height()) << name;
      const QRect needed =
          metrics.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, label->text());
      EXPECT_LE(needed.height(), room.height()) << name;
      EXPECT_LE(needed.width(), room.width()) << name;
    } else {
      EXPECT_LE(metrics.horizontalAdvance(label->text()), room.width()) << name;
      EXPECT_LE(metrics.height(), room.height()) << name;
    }
    const QWidget* holder = label->parentWidget();
    EXPECT_TRUE(holder->rect().contains(label->geometry()))
        << name << " in " << holder->objectName().toStdString();
  }
  for (const char* name :
       {"Label1", "DirLabel", "Label3", "Label5", "Label4", "Label2", "Dateiname"}) {
    EXPECT_TRUE(checked.count(name)) << name;
  }
}

// Texts from Patch.Ini, status texts and file names are shown as typed, never as markup.
TEST(MainWindow, TextsFromTheMediumAndFileNamesShowAsTyped) {
  Desktop d([](Desktop& d) {
    std::string ini = d.dir.Read("sample/medium/Patch.Ini");
    const std::string oem = "OEM=Quenda";
    ini.replace(ini.find(oem), oem.size(), "OEM=<b>Firma</b>");
    d.dir.Write("sample/medium/Patch.Ini", ini);
    d.dir.MakeDir("sample/installation/<i>neu</i>");
  });
  d.program->screen().SetStatus("<u>Status</u>");
  d.program->screen().SetFileName("Kopiere Datei <b>A.TXT</b>");
  d.program->main_window().findChild<DirectoryList*>()->openDirectory(
      QString::fromStdString(d.installation + "/<i>neu</i>"));
  static const struct {
    const char* label;
    const char* typed;
  } cases[] = {
      {"Label4", "<b>Firma</b>"},
      {"Label2", "<u>Status</u>"},
      {"Dateiname", "Kopiere Datei <b>A.TXT</b>"},
      {"DirLabel", "<i>neu</i>"},
  };
  for (const auto& c : cases) {
    auto* label = d.Find<QLabel>(c.label);
    if (label == nullptr) continue;
    const QString typed = QString::fromUtf8(c.typed);
    EXPECT_TRUE(label->text().endsWith(typed)) << c.label << ": " << label->text().toStdString();
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << c.label;
    // Markup would take the room of its visible words only.
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(typed)) << c.label;
  }
  EXPECT_EQ(d.program->main_window().windowTitle(), "<b>Firma</b> UPDATE");
}

TEST(MessageBox, ShowsItsTextAsTyped) {
  Desktop d;
  d.program->screen().SetAutomaticAnswer(nullptr);
  QString shown_text;
  Qt::TextFormat shown_format = Qt::AutoText;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown_text = box->text();
    shown_format = box->textFormat();
    box->button(QMessageBox::Ok)->click();
  });
  const copy::Answer answer = d.program->screen().ShowMessage(
      copy::MessageKind::Error, "Fehler beim Öffnen der Datei /m/<b>A</b>.TXT\rZeile 2",
      copy::Buttons::Ok);
  EXPECT_EQ(answer, Answer::Ok);
  EXPECT_EQ(shown_text.toStdString(), "Fehler beim Öffnen der Datei /m/<b>A</b>.TXT\nZeile 2");
  EXPECT_EQ(shown_format, Qt::PlainText);
}

// The two bevels are lowered lines along their top edge: a shadow line on the bevel's first
// row, a highlight on the second, and nothing below.
TEST(MainWindow, BevelsDrawTheirLineAtTheTopEdge) {
  Desktop d;
  const QImage window = d.program->main_window().grab().toImage();
  for (const char* name : {"Bevel2", "Bevel1"}) {
    const QRect bevel = d.Find(name)->geometry();
    const int x = bevel.center().x();
    const QColor face = window.pixelColor(x, bevel.top() - 2);
    const QColor shadow = window.pixelColor(x, bevel.top());
    EXPECT_LT(shadow.lightness(), face.lightness()) << name << " row " << bevel.top();
    EXPECT_NE(window.pixelColor(x, bevel.top() + 1), face) << name;
    for (int y = bevel.top() + 2; y <= bevel.bottom(); ++y) {
      EXPECT_EQ(window.pixelColor(x, y), face) << name << " row " << y;
    }
    // The line runs the bevel's whole width.
    EXPECT_EQ(window.pixelColor(bevel.left(), bevel.top()), shadow) << name;
    EXPECT_EQ(window.pixelColor(bevel.right(), bevel.top()), shadow) << name;
  }
}

// True once `condition` holds, delivering events while it waits at most `ms` milliseconds.
bool Eventually(const std::function<bool()>& condition, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!condition()) {
    if (waited.hasExpired(ms)) return false;
    QTest::qWait(10);
  }
  return true;
}

// The pointer rests on one row, then moves on to others and below the rows: the list's hint
// appears and stays wherever it rests.
TEST(DirectoryList, ShowsItsHintWhereverThePointerRestsOverIt) {
  Desktop d;
  auto* list = d.Find<DirectoryList>("DirectoryListBox1");
  // A directory without subdirectories leaves room below its rows.
  list->openDirectory(QString::fromStdString(d.installation + "/LOG"));
  QApplication::setActiveWindow(&d.program->main_window());
  QWidget* viewport = list->viewport();
  const QPoint below_rows(viewport->width() / 2, viewport->height() - 3);
  ASSERT_FALSE(list->indexAt(below_rows).isValid()) << "the list must not be full";
  auto row = [list](int i) { return list->visualItemRect(list->item(i)).center(); };
  const struct {
    const char* where;
    QPoint pos;
  } cases[] = {
      {"on the second row", row(1)},       {"on the third row", row(2)},
      {"below the rows", below_rows},      {"on the first row", row(0)},
      {"on the second row again", row(1)},
  };
  const QString hint = "Verzeichnis in dem Palix installiert ist";
  auto shown = [&hint] { return QToolTip::isVisible() && QToolTip::text() == hint; };
  for (const auto& c : cases) {
    QTest::mouseMove(viewport, c.pos);
    EXPECT_TRUE(Eventually(shown, 2000)) << c.where;
    QTest::qWait(500);  // longer than a hint takes to go away
    EXPECT_TRUE(shown()) << c.where;
  }
  QToolTip::hideText();
}

TEST(DirectoryList, RowsAre16PixelsHigh) {
  Desktop d;
  auto* list = d.Find<DirectoryList>("DirectoryListBox1");
  ASSERT_GE(list->count(), 3);
  for (int row = 0; row + 1 < list->count() && row < 5; ++row) {
    const QRect rect = list->visualItemRect(list->item(row));
    EXPECT_EQ(rect.height(), 16) << row;
    EXPECT_EQ(list->visualItemRect(list->item(row + 1)).top() - rect.top(), 16) << row;
  }
}

TEST(DirectoryList, LeavesOutFoldersWhoseNamesStartWithADot) {
  Desktop d([](Desktop& d) {
    for (const char* name : {".versteckt", ".git", "Neu", "a.b"}) {
      d.dir.MakeDir("sample/installation/" + std::string(name));
    }
  });
  auto* list = d.Find<DirectoryList>("DirectoryListBox1");
  static const struct {
    const char* name;
    bool listed;
  } cases[] = {{".versteckt", false}, {".git", false}, {"Neu", true}, {"a.b", true}};
  for (const auto& c : cases) {
    const auto rows = list->findItems(QString(" ") + c.name, Qt::MatchEndsWith);
    EXPECT_EQ(rows.size(), c.listed ? 1 : 0) << c.name;
  }
}

// The drive box always shows the mounted file system that holds the opened directory: the
// mount with the longest root that is the directory or one of its parents.
TEST(MainWindow, TheDriveBoxFollowsTheListToTheMountThatHoldsIt) {
  Desktop d([](Desktop& d) {
    for (const char* name : {"mnt/a/inner/x", "mnt2", "mnt/b"}) d.dir.MakeDir(name);
  });
  const QString mnt = QString::fromStdString(d.dir.Path("mnt"));
  d.program->main_window().setDrives({"/", mnt, mnt + "/a/inner"});
  auto* list = d.Find<DirectoryList>("DirectoryListBox1");
  auto* drives = d.Find<QComboBox>("DriveComboBox1");
  static const struct {
    const char* opened;  // below the test's directory; "/" is the root
    const char* drive;   // "" is the root
  } cases[] = {
      {"mnt", "mnt"},
      {"mnt/a", "mnt"},
      {"mnt/a/inner/x", "mnt/a/inner"},
      {"mnt/a/inner", "mnt/a/inner"},
      {"mnt2", ""},
      {"/", ""},
      {"mnt/b", "mnt"},
  };
  for (const auto& c : cases) {
    const std::string opened = std::string(c.opened) == "/" ? "/" : d.dir.Path(c.opened);
    ASSERT_TRUE(list->openDirectory(QString::fromStdString(opened))) << opened;
    const std::string drive = *c.drive == '\0' ? "/" : d.dir.Path(c.drive);
    EXPECT_EQ(drives->currentText().toStdString(), drive) << c.opened;
  }
}

TEST(MainWindow, TabOrderStartsAtTheDirectoryListAndNoButtonIsDefault) {
  Desktop d;
  QWidget* widget = d.Find("DirectoryListBox1");
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    order.push_back(widget->objectName().toStdString());
    widget = widget->nextInFocusChain();
    while (widget->focusPolicy() == Qt::NoFocus) widget = widget->nextInFocusChain();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"DirectoryListBox1", "DriveComboBox1", "Button1",
                                             "Button2", "HilfeButton"}));
  for (const char* name : {"Button1", "Button2", "HilfeButton"}) {
    auto* button = d.Find<QPushButton>(name);
    EXPECT_FALSE(button->isDefault() || button->autoDefault()) << name;
  }
}

TEST(MainWindow, TheDirectoryListOpensDirectoriesAndDirLabelFollows) {
  Desktop d;
  auto* list = d.Find<DirectoryList>("DirectoryListBox1");
  EXPECT_EQ(d.program->main_window().targetDir().toStdString(), d.installation);
  EXPECT_EQ(d.Find<QLabel>("DirLabel")->text().toStdString(),
            ShortenedPath(QString::fromStdString(d.installation),
                          d.Find<QLabel>("DirLabel")->fontMetrics(), 285)
                .toStdString());
  // The installation's subdirectories are listed below its path; opening one follows it.
  const auto items = list->findItems("LOG", Qt::MatchEndsWith);
  ASSERT_EQ(items.size(), 1);
  emit list->itemActivated(items[0]);
  EXPECT_EQ(d.program->main_window().targetDir().toStdString(), d.installation + "/LOG");
  EXPECT_EQ(d.env.CurrentDirectory(), d.installation + "/LOG");
  EXPECT_GT(d.Find<QComboBox>("DriveComboBox1")->count(), 0);
}

TEST(ShortenedPath, ReplacesLeadingDirectoriesWithDots) {
  QFont font;
  font.setPixelSize(11);
  const QFontMetrics metrics(font);
  const QString path = "/srv/installationen/kunde/palix/server";
  EXPECT_EQ(ShortenedPath(path, metrics, 1000), path);
  const QString shortened = ShortenedPath(path, metrics, metrics.horizontalAdvance(path) / 2);
  EXPECT_TRUE(shortened.startsWith(".../")) << shortened.toStdString();
  EXPECT_TRUE(shortened.endsWith("/server")) << shortened.toStdString();
}

TEST(ProgressWindow, HasItsSizeCaptionAndControls) {
  Desktop d;
  ProgressWindow& progress = d.program->progress_window();
  EXPECT_EQ(progress.size(), QSize(378, 142));
  EXPECT_EQ(progress.windowTitle(), "Kopiervorgang");
  EXPECT_FALSE(progress.isVisible());
  // 62 pixels wide at the least, and wider where the face needs it for its text.
  const QRect dateiname = d.Find("Dateiname")->geometry();
  EXPECT_EQ(dateiname.topLeft(), QPoint(8, 16));
  EXPECT_EQ(dateiname.height(), 16);
  EXPECT_GE(dateiname.width(), 62);
  EXPECT_EQ(d.Find<QLabel>("Dateiname")->text(), "Dateiname");
  EXPECT_EQ(d.Find("Gauge1")->geometry(), QRect(8, 38, 361, 43));
  EXPECT_EQ(d.Find("AbbrechenButton")->geometry(), QRect(144, 96, 89, 33));
  EXPECT_EQ(d.Find<QPushButton>("AbbrechenButton")->text(), "Abbrechen");
}

TEST(ProgressWindow, TheMainWindowTakingTheFocusRestartsTheCount) {
  Desktop d;
  ProgressWindow& progress = d.program->progress_window();
  copy::TProgressForm& form = d.program->form().ProgressForm();
  progress.show();
  QApplication::setActiveWindow(&progress);
  QApplication::processEvents();
  form.SetCurByte(4096);
  QApplication::setActiveWindow(&d.program->main_window());
  QApplication::processEvents();
  EXPECT_EQ(form.CurByte(), 0);
  EXPECT_TRUE(d.messages.empty());
}

TEST(DesktopProgram, OkRunsTheServerUpdateToItsEnd) {
  Desktop d;
  d.Find<QPushButton>("Button1")->click();
  EXPECT_NE(d.Read("Server.ini").find("Clientlevel=05"), std::string::npos);
  EXPECT_EQ(d.Read("FORMS/MASKE.DAT").size(), 40000u);
  ASSERT_FALSE(d.messages.empty());
  EXPECT_EQ(d.messages.back().rfind("Quenda-Update Installation beendet!", 0), 0u);
  EXPECT_TRUE(d.program->screen().endRequested());
  EXPECT_FALSE(d.program->progress_window().isVisible());
  EXPECT_EQ(d.Find<Gauge>("Gauge1")->value(), 100);
  EXPECT_EQ(d.Find<QLabel>("Label2")->text().toStdString(), " Reports werden entpackt!");
}

TEST(DesktopProgram, AbbrechenAnsweredYesEndsTheRunWithTheOldFilesIntact) {
  Desktop d;
  d.question_answer = Answer::Yes;
  const std::string old_server_ini = d.Read("Server.ini");
  const std::string old_mask = d.Read("MASKE.DAT");
  // The press arrives while the first large file is being copied.
  d.program->screen().on_deliver = [&d](int delivery) {
    if (delivery == 3) d.Find<QPushButton>("AbbrechenButton")->click();
  };
  d.Find<QPushButton>("Button1")->click();
  EXPECT_EQ(d.messages, std::vector<std::string>{"Möchten Sie die Installation abbrechen ?"});
  EXPECT_EQ(d.program->form().ProgressForm().Cancelled(), 1);
  EXPECT_TRUE(d.program->screen().endRequested());
  EXPECT_EQ(d.Read("Server.ini"), old_server_ini);
  EXPECT_EQ(d.Read("MASKE.DAT"), old_mask);
  EXPECT_FALSE(FileExists(d.installation + "/PROG/KERN.DLL"));
}

// With AllesOderNichts=Ja on the medium, Abbrechen puts the installation back as it was before
// OK, and a message box says so.
TEST(DesktopProgram, AbbrechenOfAWholeOrNoneUpdatePutsTheInstallationBack) {
  Desktop d([](Desktop& d) {
    std::ofstream(d.medium + "/Patch.Ini", std::ios::app) << "AllesOderNichts=Ja\r\n";
  });
  d.question_answer = Answer::Yes;
  const testing::Tree before = testing::TreeOf(d.installation);
  d.program->screen().on_deliver = [&d](int delivery) {
    if (delivery == 3) d.Find<QPushButton>("AbbrechenButton")->click();
  };
  d.Find<QPushButton>("Button1")->click();
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0], "Möchten Sie die Installation abbrechen ?");
  EXPECT_EQ(d.messages[1].rfind("Das Update wurde nicht vollständig installiert. Die "
                                "Installation ist zurückgesetzt: ",
                                0),
            0u)
      << d.messages[1];
  EXPECT_EQ(testing::TreeOf(d.installation), before);
  EXPECT_FALSE(d.program->progress_window().isVisible());
}

// An update that a power cut interrupted: the status line says so as soon as the installation
// is opened in the list, and OK puts it back before the update runs.
TEST(DesktopProgram, OkPutsBackAnInterruptedUpdateFirst) {
  Desktop d([](Desktop& d) {
    // What a run that was cut short leaves: its record beside the installation, announcing a
    // new file, and the new file.
    platform::RunState run(platform::PosixEnvironment());
    auto started = backup::BackupRecorder::Start(
        run.env, backup::RecordPlaceOf(run.env, d.installation), d.installation);
    auto* recorder = std::get_if<std::unique_ptr<backup::BackupRecorder>>(&started);
    ASSERT_NE(recorder, nullptr);
    (*recorder)->BeforeFile(run, "install", d.installation + "/HALB.DAT",
                            backup::BackupRecorder::Keep::Link);
    (*recorder)->MakeDurable(run);
    std::ofstream(d.installation + "/HALB.DAT") << "halb";
  });
  const std::string status = d.Find<QLabel>("Label2")->text().toStdString();
  EXPECT_EQ(status.rfind("Das letzte Update dieser Installation wurde am ", 0), 0u) << status;
  EXPECT_NE(status.find(" unterbrochen; OK setzt es zuerst zurück"), std::string::npos) << status;

  d.Find<QPushButton>("Button1")->click();
  ASSERT_GE(d.messages.size(), 2u);
  EXPECT_EQ(d.messages.front().rfind("Das am ", 0), 0u) << d.messages.front();
  EXPECT_NE(d.messages.front().find(" unterbrochene Update ist zurückgesetzt: 0 Dateien "
                                    "zurückgeschrieben, 1 Dateien und Verzeichnisse entfernt."),
            std::string::npos)
      << d.messages.front();
  EXPECT_FALSE(FileExists(d.installation + "/HALB.DAT"));
  EXPECT_FALSE(
      DirectoryExists(backup::RecordPlaceOf(platform::PosixEnvironment(), d.installation)));
  EXPECT_NE(d.Read("Server.ini").find("Clientlevel=05"), std::string::npos);
}

TEST(DesktopProgram, TheCloseBoxAnsweredNoLetsTheCopyGoOn) {
  Desktop d;
  d.question_answer = Answer::No;
  bool visible_after_close = false;
  d.program->screen().on_deliver = [&d, &visible_after_close](int delivery) {
    if (delivery == 3) d.program->progress_window().close();
    if (delivery == 4) visible_after_close = d.program->progress_window().isVisible();
  };
  d.Find<QPushButton>("Button1")->click();
  EXPECT_EQ(d.messages.front(), "Möchten Sie die Installation abbrechen ?");
  EXPECT_TRUE(visible_after_close);
  EXPECT_EQ(d.program->form().ProgressForm().Cancelled(), 0);
  EXPECT_EQ(d.Read("PROG/KERN.DLL").size(), 300000u);
  EXPECT_NE(d.Read("Server.ini").find("Clientlevel=05"), std::string::npos);
}

TEST(DesktopProgram, AbbruchEndsTheProgramWhenNothingRuns) {
  Desktop d;
  d.Find<QPushButton>("Button2")->click();
  EXPECT_TRUE(d.program->screen().endRequested());
  EXPECT_TRUE(d.messages.empty());
}

// The desktop program whose updates run in the helper, as for an installation that needs the
// administrator; setup-cli is started directly here, in place of pkexec.
struct HelpedDesktop : Desktop {
  explicit HelpedDesktop(const std::function<void(Desktop&)>& prepare = nullptr)
      : Desktop(prepare) {
    program->SetAlwaysThroughHelper();
    program->helper().SetLauncher({});
  }
};

// One process or two, the user sees the same run: the same boxes, the status line, the gauge
// and the end; and the installation is updated alike.
TEST(DesktopProgramWithHelper, OkUpdatesTheInstallationAsTheProgramAloneDoes) {
  Desktop alone;
  alone.Find<QPushButton>("Button1")->click();
  HelpedDesktop helped;
  helped.Find<QPushButton>("Button1")->click();

  EXPECT_EQ(helped.messages, alone.messages);
  ASSERT_FALSE(helped.messages.empty());
  EXPECT_EQ(helped.messages.back().rfind("Quenda-Update Installation beendet!", 0), 0u);
  EXPECT_EQ(helped.Read("Server.ini"), alone.Read("Server.ini"));
  EXPECT_EQ(helped.Read("FORMS/MASKE.DAT").size(), 40000u);
  EXPECT_EQ(helped.Read("LOG/Historie"), alone.Read("LOG/Historie"));
  EXPECT_TRUE(helped.program->screen().endRequested());
  EXPECT_FALSE(helped.program->helper().running());
  EXPECT_FALSE(helped.program->progress_window().isVisible());
  EXPECT_EQ(helped.Find<Gauge>("Gauge1")->value(), 100);
  EXPECT_EQ(helped.Find<QLabel>("Label2")->text(), alone.Find<QLabel>("Label2")->text());
  EXPECT_EQ(helped.program->main_window().windowTitle(),
            alone.program->main_window().windowTitle());
  // The user's own TForm1 ran nothing.
  EXPECT_FALSE(helped.program->form().Installing());
}

// Abbrechen in the user's window reaches the helper's handler: its question is asked in the
// user's window, and the helper's run ends after the block in hand.
TEST(DesktopProgramWithHelper, AbbrechenInTheUsersWindowCancelsTheHelpersRun) {
  HelpedDesktop d([](Desktop& d) {
    // A first file that takes long to copy (a sparse file of 1 GiB on the medium).
    std::ofstream(d.medium + "/GROSS.DAT").close();
    ASSERT_EQ(::truncate((d.medium + "/GROSS.DAT").c_str(), off_t{1} << 30), 0);
    const std::string table = d.Read("../medium/Update.tab");
    std::ofstream(d.medium + "/Update.tab", std::ios::binary)
        << testing::TableLine("GROSS.DAT") << "\r\n"
        << table;
  });
  d.question_answer = Answer::Yes;
  const std::string old_server_ini = d.Read("Server.ini");
  QTimer press;
  QObject::connect(&press, &QTimer::timeout, [&d, &press] {
    if (!d.program->progress_window().isVisible()) return;
    press.stop();
    d.Find<QPushButton>("AbbrechenButton")->click();
  });
  press.start(5);
  d.Find<QPushButton>("Button1")->click();
  EXPECT_EQ(d.messages, std::vector<std::string>{"Möchten Sie die Installation abbrechen ?"});
  EXPECT_TRUE(d.program->screen().endRequested());
  EXPECT_EQ(d.Read("Server.ini"), old_server_ini);
  EXPECT_FALSE(FileExists(d.installation + "/GROSS.DAT"));
  EXPECT_FALSE(FileExists(d.installation + "/PROG/KERN.DLL"));
}

// A helper that never ran (pkexec missing, its dialog closed, the password refused) changes
// nothing; a box says why, and the program stays open for another try.
TEST(DesktopProgramWithHelper, AHelperThatNeverRanIsReportedAndChangesNothing) {
  static const struct {
    const char* what;
    QStringList launcher;
    const char* message_start;
  } cases[] = {
      {"no pkexec",
       {"/nonexistent/pkexec"},
       "Für diese Installation werden Administratorrechte "
       "benötigt, aber das Programm pkexec fehlt."},
      {"the dialog closed",
       {"sh", "-c", "exit 126", "sh"},
       "Die Anmeldung als Administrator wurde abgebrochen."},
      {"the password refused",
       {"sh", "-c", "exit 127", "sh"},
       "Das Kennwort des Administrators wurde nicht angenommen"},
  };
  for (const auto& c : cases) {
    HelpedDesktop d;
    d.program->helper().SetLauncher(c.launcher);
    const testing::Tree before = testing::TreeOf(d.installation);
    d.Find<QPushButton>("Button1")->click();
    ASSERT_EQ(d.messages.size(), 1u) << c.what;
    EXPECT_EQ(d.messages[0].rfind(c.message_start, 0), 0u) << c.what << ": " << d.messages[0];
    EXPECT_NE(d.messages[0].find("Es wurde nichts geändert."), std::string::npos) << c.what;
    EXPECT_EQ(testing::TreeOf(d.installation), before) << c.what;
    EXPECT_FALSE(d.program->screen().endRequested()) << c.what;
  }
}

// Counts the times the widget it watches is drawn.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A large source for the copy tests: a sparse file, quick to make and to read.
std::string BigSource(const TempDir& dir, std::int64_t size) {
  const std::string path = dir.Path("big.dat");
  std::ofstream(path, std::ios::binary).close();
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

// The desktop program does not run a pass of its event loop after every 2048-byte block: only
// when one is due, so a large file costs a handful of passes instead of one per block.
TEST(DesktopProgram, RunsTheEventLoopFarLessOftenThanOncePerBlock) {
  Desktop d;
  const std::int64_t size = 32 << 20;
  const std::string source = BigSource(d.dir, size);
  int blocks = 0;
  d.program->screen().on_deliver = [&blocks](int delivery) { blocks = delivery; };
  copy::TProgressForm& progress = d.program->form().ProgressForm();
  d.program->screen().ShowProgress(true);
  const int passes_before = d.program->screen().eventLoopPasses();
  copy::PrepareGauge(d.program->form().RealInstallation().Run(), progress, source);
  ASSERT_TRUE(copy::InstallFile(progress, d.program->form().RealInstallation(), source,
                                d.installation + "/BIG.DAT"));
  const int passes = d.program->screen().eventLoopPasses() - passes_before;
  EXPECT_EQ(blocks, size / 2048 + 1) << "one delivery point per block and the closing pass";
  EXPECT_GE(passes, 1);
  EXPECT_LT(passes * 20, blocks) << passes << " passes";
  EXPECT_EQ(d.Find<Gauge>("Gauge1")->value(), 100);
}

// Abbrechen pressed during a long copy is answered within a few milliseconds: the press is an
// input event that only a pass of the event loop delivers. Each block is slowed down a little,
// so that the bound below holds on a slow machine too.
TEST(DesktopProgram, AbbrechenPressedDuringALongCopyIsAnsweredPromptly) {
  Desktop d;
  d.question_answer = Answer::Yes;
  const std::string source = BigSource(d.dir, 32 << 20);
  constexpr int kPressAt = 100;
  int answered_at = 0;
  int last = 0;
  auto* abbrechen = d.Find<QPushButton>("AbbrechenButton");
  copy::TProgressForm& progress = d.program->form().ProgressForm();
  d.program->screen().on_deliver = [&](int delivery) {
    last = delivery;
    if (answered_at == 0 && progress.Cancelled() == 1) answered_at = delivery;
    if (delivery == kPressAt) {
      const QPoint centre = abbrechen->rect().center();
      for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(
            abbrechen,
            new QMouseEvent(type, centre, abbrechen->mapToGlobal(centre), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  d.program->screen().ShowProgress(true);
  copy::PrepareGauge(d.program->form().RealInstallation().Run(), progress, source);
  copy::InstallFile(progress, d.program->form().RealInstallation(), source,
                    d.installation + "/BIG.DAT");
  EXPECT_EQ(d.messages, std::vector<std::string>{"Möchten Sie die Installation abbrechen ?"});
  EXPECT_EQ(progress.Cancelled(), 1);
  // 50 ms at the least at 50 µs a block; the pass is due after about 10 ms.
  EXPECT_GT(answered_at, kPressAt);
  EXPECT_LT(answered_at, kPressAt + 1000) << "answered at block " << answered_at;
  EXPECT_LE(last, answered_at + 1) << "the copy ends after the block in hand";
  EXPECT_FALSE(FileExists(d.installation + "/BIG.DAT"));
}

// The gauge is drawn at most once for each value it shows, and not at all for a value that a
// newer one has replaced before the windows were next drawn.
TEST(DesktopProgram, TheGaugeIsRedrawnAtMostOncePerChange) {
  Desktop d;
  const std::string source = BigSource(d.dir, 8 << 20);
  PaintCounter counter;
  auto* gauge = d.Find<Gauge>("Gauge1");
  copy::TProgressForm& progress = d.program->form().ProgressForm();
  d.program->screen().ShowProgress(true);
  QApplication::processEvents();
  gauge->installEventFilter(&counter);
  const int passes_before = d.program->screen().eventLoopPasses();
  copy::PrepareGauge(d.program->form().RealInstallation().Run(), progress, source);
  ASSERT_TRUE(copy::InstallFile(progress, d.program->form().RealInstallation(), source,
                                d.installation + "/BIG.DAT"));
  QApplication::processEvents();
  const int passes = d.program->screen().eventLoopPasses() - passes_before;
  EXPECT_EQ(gauge->value(), 100);
  EXPECT_GE(counter.paints, 1) << "the last value is drawn";
  EXPECT_LE(counter.paints, 100) << "one value per percent";
  EXPECT_LE(counter.paints, passes + 1) << "drawn only when the windows are";
}

// Dateiname is drawn at once when the windows are due to be drawn; during a run of small files
// it is drawn with the passes of the event loop, not once for every file.
TEST(DesktopProgram, TheFileNameIsDrawnAtOnceWhenDueAndOtherwiseWithTheNextPass) {
  Desktop d;
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i)
    d.dir.Write("many/F" + std::to_string(i), std::string(4096, 'x'));
  auto* name = d.Find<QLabel>("Dateiname");
  PaintCounter counter;
  copy::TProgressForm& progress = d.program->form().ProgressForm();
  d.program->screen().ShowProgress(true);
  QApplication::processEvents();
  name->installEventFilter(&counter);

  // Nothing has been drawn for a while: the name is drawn before anything else happens.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  d.program->screen().SetFileName("Kopiere Datei /medium/A.TXT");
  EXPECT_EQ(counter.paints, 1);

  counter.paints = 0;
  const int passes_before = d.program->screen().eventLoopPasses();
  for (int i = 0; i < kFiles; ++i) {
    const std::string source = d.dir.Path("many/F" + std::to_string(i));
    copy::PrepareGauge(d.program->form().RealInstallation().Run(), progress, source);
    ASSERT_TRUE(copy::InstallFile(progress, d.program->form().RealInstallation(), source,
                                  d.installation + "/many/F" + std::to_string(i)));
  }
  QApplication::processEvents();
  const int passes = d.program->screen().eventLoopPasses() - passes_before;
  EXPECT_EQ(name->text().toStdString(),
            "Kopiere Datei " + d.dir.Path("many/F" + std::to_string(kFiles - 1)));
  EXPECT_GE(counter.paints, 1);
  EXPECT_LE(counter.paints, passes + 1) << passes << " passes for " << kFiles << " files";
}

}  // namespace
}  // namespace setup::gui

int main(int argc, char** argv) {
  // Without a display the windows are drawn on Qt's offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
