// Start-up, the main window's layout, menus, status bar, dropped files and
// the commands that restart the program or leave it.
#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "core/work/task_messages.h"
#include "gui/app/main_frame.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/set_form_view.h"
#include "gui/views/code_edit_view.h"
#include "gui/views/color_static.h"
#include "gui/views/log_edit_view.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"

namespace qzisp::gui::test {
namespace {

// Collects the tab captions in tab order.
QStringList TabTexts(QTabWidget* tabs) {
  QStringList out;
  for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
  return out;
}

// Collects the top-level menu titles as shown, mnemonic ampersands included.
QStringList MenuTitles(QMainWindow* w) {
  QStringList out;
  for (QAction* a : w->menuBar()->actions()) out << a->text();
  return out;
}

// The profile value is clipped at 40. A negative value read as unsigned becomes a huge number, so
// -1 also gives 40, while 0 stays 0.
TEST(TaskCount, ProfileValueIsClippedAsAnUnsignedNumber) {
  struct Case {
    std::int64_t maxWork;
    unsigned tasks;
  } cases[] = {{0, 0}, {1, 1}, {39, 39}, {40, 40}, {41, 40}, {100, 40}, {-1, 40}};
  for (const Case& c : cases) EXPECT_EQ(TaskCountFromProfile(c.maxWork), c.tasks) << c.maxWork;
}

// 1001/2 gives 500 per column, so the odd pixel is dropped. 301/3 gives the 100 row and 2*301/3
// the 200 row. The right column stacks the same rows in the other order.
TEST(ResizeRule, ThirdsOfTheHeightAndHalvesOfTheWidth) {
  const PaneSizes s = ComputePaneSizes(1001, 301);
  EXPECT_EQ(s.columns[0], 500);
  EXPECT_EQ(s.columns[1], 500);
  EXPECT_EQ(s.leftRows[0], 100);
  EXPECT_EQ(s.leftRows[1], 200);
  EXPECT_EQ(s.rightRows[0], 200);
  EXPECT_EQ(s.rightRows[1], 100);

  // A floor of 10 px lifts the 7 px half-width and the 8 px third, while the two-thirds row stays
  // 16. The left rows then add up to 26, more than the 24 given.
  const PaneSizes tiny = ComputePaneSizes(15, 24);
  EXPECT_EQ(tiny.columns[0], 10);
  EXPECT_EQ(tiny.leftRows[0], 10);  // 24/3 = 8
  EXPECT_EQ(tiny.leftRows[1], 16);
  EXPECT_EQ(tiny.rightRows[1], 10);
}

using StartUpTest = GuiTest;

TEST_F(StartUpTest, ChineseWindowCaptionsMenusAndStatusBar) {
  CQZISPApp& app = Start("LANGID=2052\n");
  CMainFrame* w = app.MainFrame();
  // The caption comes from WndTxt and Version in the Dll/set.dll written by SetUp.
  EXPECT_EQ(w->windowTitle(), "QZ-ISP V1.2.0");
  // The first start is placed for the screen it finds.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // The expected rectangle is computed by FirstPlacement from the primary screen's full and
  // available geometry.
  EXPECT_EQ(w->geometry(),
            FirstPlacement(screen->geometry(), screen->availableGeometry()).Geometry);
  EXPECT_EQ(MenuTitles(w), QStringList({"操作(&F)", "视图(&V)", "帮助(&H)", "语言(Language)"}));
  EXPECT_EQ(w->Command(kCmdCreateMaxWork)->text(), "创建最大工作任务");
  EXPECT_EQ(w->Command(kCmdHelp)->text(), "帮助");
  EXPECT_EQ(w->Command(kCmdAbout)->text(), "关于 QZ-ISP(&A)...");
  EXPECT_EQ(w->Command(kCmdEnglish)->text(), "English");
  EXPECT_EQ(w->Command(kCmdChinese)->text(), "简体中文");

  EXPECT_EQ(TabTexts(w->TabGroup(0)), QStringList({"控制中心"}));
  EXPECT_EQ(TabTexts(w->TabGroup(1)), QStringList({"工作"}));
  EXPECT_EQ(TabTexts(w->TabGroup(2)), QStringList({"程序代码", "代码选项", "保护设置", "客户信息",
                                                   "擦除页设置", "烧写页设置"}));
  EXPECT_EQ(w->TabGroup(2)->currentIndex(), 0);
  EXPECT_EQ(TabTexts(w->TabGroup(3)), QStringList({"LOG0"}));  // MAX_WORK defaults to 1

  // The profile has no MCU line, yet the status bar names QZ52R710T4 and its 12K ROM, read from
  // the .dev files SetUp copied.
  EXPECT_EQ(w->PaneText(kPaneModel), "QZ52R710T4");
  EXPECT_EQ(w->PaneText(kPaneRomSize), "12K");
  EXPECT_EQ(app.Doc().LangId, 2052);
}

// Qt's own texts (standard buttons, edit menus) follow the language too.
TEST_F(StartUpTest, QtsOwnTextsFollowTheLanguage) {
  Start("LANGID=2052\n");
  // In Chinese, Qt's translations are loaded, so Qt's own strings such as "Cancel" come back
  // translated.
  EXPECT_TRUE(app_->QtTranslated());
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
  EXPECT_NE(QCoreApplication::translate("QWidgetTextControl", "&Undo"), "&Undo");
  // Start builds the new application before it drops the old one, so the reset makes sure only one
  // application exists. It also shows that the English start does not keep the Chinese Qt
  // translation.
  app_.reset();
  Start("LANGID=1033\n");
  EXPECT_FALSE(app_->QtTranslated());
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

// Clicking a row brings up its log; a log filled while hidden opens at its
// newest lines.
TEST_F(StartUpTest, ARowsClickShowsItsLogScrolledToTheEnd) {
  // Three tasks give three log tabs, and LOG0 is current, so log 2 fills while hidden. 300 lines
  // are enough to need a scroll bar.
  CQZISPApp& app = Start("MAX_WORK=3\n");
  CMainFrame* w = app.MainFrame();
  w->show();
  CLogEditView* log = app.Views().LogView(2);
  for (int i = 0; i < 300; ++i) log->AppendLog("10:00:00 <--> line\r\n");
  ASSERT_EQ(w->TabGroup(3)->currentIndex(), 0);
  // Clicking row 2's State field switches the log group to tab 2.
  QTest::mouseClick(app.Views().WorkPanel()->Task(2)->StatusField(), Qt::LeftButton);
  EXPECT_EQ(w->TabGroup(3)->currentIndex(), 2);
  // The scroll to the newest line happens only after the posted layout events run.
  Settle();
  EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
}

TEST_F(StartUpTest, EnglishWindowCaptionsAndMenus) {
  CQZISPApp& app = Start("LANGID=1033\n");
  CMainFrame* w = app.MainFrame();
  EXPECT_EQ(MenuTitles(w), QStringList({"Operation", "View", "Help", "Language"}));
  EXPECT_EQ(w->Command(kCmdCreateMaxWork)->text(), "Create the maximum work task");
  EXPECT_EQ(w->Command(kCmdAbout)->text(), "About QZ-ISP...");
  // The Chinese command reads "中文" in the English interface but "简体中文" in the Chinese one.
  EXPECT_EQ(w->Command(kCmdChinese)->text(), "中文");
  EXPECT_EQ(TabTexts(w->TabGroup(0)), QStringList({"control center"}));
  EXPECT_EQ(TabTexts(w->TabGroup(1)), QStringList({"Work"}));
  EXPECT_EQ(TabTexts(w->TabGroup(2)),
            QStringList({"Programe Code", "Code options", "Protection settings",
                         "Customer information", "Erase page settings", "Burn page settings"}));
  EXPECT_EQ(app.Views().WorkPanel()->DownloadAllButton()->text(), "Download All");
  EXPECT_EQ(app.Doc().LangId, 1033);
}

TEST_F(StartUpTest, TaskCountGivesOneLogTabPerTaskUpToForty) {
  struct Case {
    const char* maxWork;
    int tabs;
  } cases[] = {{"0", 0}, {"1", 1}, {"40", 40}, {"100", 40}, {"-3", 40}};
  for (const Case& c : cases) {
    // Each turn of the loop replaces the previous application with a new one.
    CQZISPApp& app = Start(std::string("MAX_WORK=") + c.maxWork + "\n");
    QTabWidget* logs = app.MainFrame()->TabGroup(3);
    ASSERT_EQ(logs->count(), c.tabs) << c.maxWork;
    EXPECT_EQ(app.Views().WorkPanel()->TaskCount(), static_cast<unsigned>(c.tabs));
    EXPECT_EQ(app.Views().LogViewCount(), static_cast<unsigned>(c.tabs));
    if (c.tabs > 0) {
      EXPECT_EQ(logs->tabText(c.tabs - 1), QString("LOG%1").arg(c.tabs - 1));
      EXPECT_EQ(static_cast<QWidget*>(app.Views().LogView(static_cast<unsigned>(c.tabs - 1))),
                logs->widget(c.tabs - 1));
    }
    // Asking for the log one past the last tab gives nullptr, even when there are no tabs and the
    // index is 0.
    EXPECT_EQ(app.Views().LogView(static_cast<unsigned>(c.tabs)), nullptr);
  }
}

// Contents that fit the thirds and halves leave the rule as it is; more is
// made room for within what the other panes keep.
TEST(ResizeRule, ContentsGetRoomWhileTheOtherPanesKeepTheirShare) {
  struct Case {
    int cx, cy;
    PaneNeeds needs;
    int left, settings;
  } cases[] = {
      {1300, 800, {600, 250, 300}, 650, 266},  // fits the rule
      {1300, 800, {735, 320, 280}, 735, 320},  // wider and taller than the rule
      {1024, 560, {735, 320, 280}, 735, 280},  // the work panel keeps its rows
      {1024, 560, {900, 320, 280}, 744, 280},  // the right keeps its minimum
      {900, 600, {735, 500, 500}, 620, 200},   // never below the rule
  };
  for (const Case& c : cases) {
    // FitPanes starts from the rule's sizes and only redistributes them: the two columns always
    // add up to the full width.
    const PaneSizes s = FitPanes(ComputePaneSizes(c.cx, c.cy), c.cx, c.cy, c.needs);
    EXPECT_EQ(s.columns[0], c.left) << c.cx << "x" << c.cy;
    EXPECT_EQ(s.columns[0] + s.columns[1], c.cx) << c.cx << "x" << c.cy;
    EXPECT_EQ(s.leftRows[0], c.settings) << c.cx << "x" << c.cy;
    EXPECT_NEAR(s.leftRows[0] + s.leftRows[1], c.cy, 1)
        << c.cx << "x" << c.cy;  // thirds round down
  }
}

TEST_F(StartUpTest, ResizingTheWindowAppliesTheRuleToTheSplitters) {
  CQZISPApp& app = Start();
  CMainFrame* w = app.MainFrame();
  w->show();
  // Room enough for every pane's contents: the rule alone decides.
  w->resize(2400, 1500);
  Settle();
  // Splitter handles take a few pixels from the last pane of each splitter.
  const int cy = w->LeftSplitter()->height();
  const int handle = w->LeftSplitter()->handleWidth();
  const QList<int> left = w->LeftSplitter()->sizes();
  const QList<int> right = w->RightSplitter()->sizes();
  EXPECT_NEAR(left[0], cy / 3, handle);
  EXPECT_NEAR(left[1], 2 * cy / 3, handle);
  EXPECT_NEAR(right[0], 2 * cy / 3, handle);
  EXPECT_NEAR(right[1], cy / 3, handle);
  const QList<int> columns = w->ColumnSplitter()->sizes();
  EXPECT_NEAR(columns[0], columns[1], w->ColumnSplitter()->handleWidth());
}

// On the usual 1300x800 window and on a 1024x600 screen, in both languages,
// every row's Download button, "Download All" and the settings' file
// buttons are in view without scrolling, and no step text of a task is cut
// in the State cell.
TEST_F(StartUpTest, SmallWindowsShowEveryButtonAndWholeStateTexts) {
  for (const char* lang : {"2052", "1033"}) {
    for (const QSize size : {QSize(1300, 800), QSize(1024, 600)}) {
      SCOPED_TRACE(std::string(lang) + " " + std::to_string(size.width()) + "x" +
                   std::to_string(size.height()));
      CQZISPApp& app = Start(std::string("LANGID=") + lang + "\nMAX_WORK=4\n");
      CMainFrame* w = app.MainFrame();
      w->resize(size);
      w->show();
      Settle();
      auto* settings = qobject_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
      CWorkFormView* work = app.Views().WorkPanel();
      ASSERT_TRUE(settings && work);
      // Maps the control's corner into the scroll area's viewport and passes only if the control's
      // whole rectangle lies inside the visible viewport.
      auto inView = [](QAbstractScrollArea* area, QWidget* control) {
        const QRect r(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        return area->viewport()->rect().contains(r);
      };
      EXPECT_TRUE(inView(work, work->DownloadAllButton()));
      for (unsigned i = 0; i < 4; ++i)
        EXPECT_TRUE(inView(work, work->Task(i)->DownloadButton())) << i;
      for (int id : {set_form::kIdOpen, set_form::kIdSave, set_form::kIdDefaults})
        EXPECT_TRUE(inView(settings, settings->Button(id))) << id;
      // A maximum of 0 means the settings form cannot scroll vertically at all.
      EXPECT_EQ(settings->verticalScrollBar()->maximum(), 0);
      // At the usual size the right-hand group's six tabs show without
      // scroll arrows.
      if (size.width() == 1300) {
        QTabBar* bar = w->TabGroup(2)->tabBar();
        // A tab bar at least as wide as its size hint shows no scroll arrows.
        EXPECT_GE(bar->width(), bar->sizeHint().width());
      }

      CColorStatic* state = work->Task(0)->StatusField();
      // The language string doubles as the LANGID that selects the message table. Each format is
      // filled with wide sample values: "FFFF" for %04X and the model name for %s.
      const TaskMessages& texts = MessagesFor(static_cast<std::uint32_t>(std::stoi(lang)));
      for (unsigned m = 0; m < kTaskMessageCount; ++m) {
        QString t = QString::fromUtf8(texts[m]);
        t.replace(QStringLiteral("%04X"), QStringLiteral("FFFF"))
            .replace(QStringLiteral("%s"), QStringLiteral("QZ52R710T4"));
        bool whole = false;
        // FontFor reports through whole whether the text fits the State cell's width at some font
        // size.
        state->FontFor(t, state->TextWidth(), &whole);
        EXPECT_TRUE(whole) << t.toStdString();
      }
      app_.reset();
    }
  }
}

TEST_F(StartUpTest, DroppingFilesOpensOnlyTheFirst) {
  CQZISPApp& app = Start();
  WriteFile(Path("first.hex"), kSampleHex);
  WriteFile(Path("second.hex"), kSampleHex);
  // The third file is a 64-byte binary, so the dropped list mixes types.
  WriteFile(Path("third.bin"), std::string(64, '\x11'));

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(Path("first.hex"))),
                QUrl::fromLocalFile(QString::fromStdString(Path("second.hex"))),
                QUrl::fromLocalFile(QString::fromStdString(Path("third.bin")))});
  // A drop arrives after the drag has entered the window.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(app.MainFrame(), &enter);
  // The window must accept the entering drag for a drop to follow.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(app.MainFrame(), &drop);

  EXPECT_EQ(app.Doc().FilePath, Path("first.hex"));
  const QString text = app.Views().CodeView()->toPlainText();
  EXPECT_TRUE(text.contains("文件名称：first.hex\n")) << text.left(300).toStdString();
  // The HEX records reach up to 0x0103, so the size is 0x0104 bytes, under 1K. The CRC value
  // itself is not checked.
  EXPECT_TRUE(text.contains("代码大小：0x0104 Bytes 0K  CRC16: 0x"))
      << text.left(300).toStdString();
  EXPECT_TRUE(text.contains("000000: 02 01 00 00")) << text.left(600).toStdString();
  // No message box appears: the second and third files are dropped silently.
  EXPECT_TRUE(prompt_.messages.empty());
}

TEST_F(StartUpTest, LanguageCommandsStoreTheLanguageAndRestart) {
  struct Case {
    int command;
    int langId;
  } cases[] = {{kCmdEnglish, 1033}, {kCmdChinese, 2052}};
  for (const Case& c : cases) {
    restarts_ = 0;
    // Each case starts in the other language, so the command really changes the stored value.
    CQZISPApp& app = Start(c.langId == 1033 ? "LANGID=2052\n" : "LANGID=1033\n");
    app.MainFrame()->show();
    app.MainFrame()->Command(c.command)->trigger();
    Settle();
    // After the command runs, the profile holds the chosen LANGID, one restart has been asked for,
    // and the window has closed.
    EXPECT_EQ(Profile().GetInt("Settings", "LANGID", 0), c.langId);
    EXPECT_EQ(restarts_, 1);
    EXPECT_FALSE(app.MainFrame()->isVisible());
  }
}

TEST_F(StartUpTest, TaskCountCommandStoresOnOkAndRestartsEitherWay) {
  CQZISPApp& app = Start("MAX_WORK=3\n");
  app.MainFrame()->show();
  // A cancelled dialog leaves MAX_WORK at 3 but still restarts.
  taskCountAnswer_ = std::nullopt;  // Cancel
  app.MainFrame()->Command(kCmdCreateMaxWork)->trigger();
  Settle();
  EXPECT_EQ(Profile().GetInt("Settings", "MAX_WORK", 0), 3);
  EXPECT_EQ(restarts_, 1);

  // restarts_ is not reset, so the second command brings the count to 2.
  CQZISPApp& again = Start("MAX_WORK=3\n");
  again.MainFrame()->show();
  taskCountAnswer_ = 12;
  again.MainFrame()->Command(kCmdCreateMaxWork)->trigger();
  Settle();
  EXPECT_EQ(Profile().GetInt("Settings", "MAX_WORK", 0), 12);
  EXPECT_EQ(restarts_, 2);
}

TEST_F(StartUpTest, ClosingWithoutARequestDoesNotRestart) {
  CQZISPApp& app = Start();
  app.MainFrame()->show();
  // A plain close makes no restart request.
  app.MainFrame()->close();
  Settle();
  EXPECT_EQ(restarts_, 0);
}

TEST_F(StartUpTest, HelpOpensTheGuideBesideTheProgram) {
  // The guide in the interface's language.
  for (const auto& [settings, guide] : {std::pair<const char*, const char*>{"", "DOC/help-zh.pdf"},
                                        {"LANGID=1033\n", "DOC/help-en.pdf"}}) {
    opened_.clear();
    prompt_.messages.clear();
    urlOpens_ = true;
    CQZISPApp& app = Start(settings);
    app.MainFrame()->Command(kCmdHelp)->trigger();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(Path(guide))));
    EXPECT_TRUE(prompt_.messages.empty());

    // No PDF viewer: the operator is told where the help is.
    urlOpens_ = false;
    // The openUrl hook now reports failure, and the single message must contain the guide's full
    // path.
    app.MainFrame()->Command(kCmdHelp)->trigger();
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_NE(prompt_.messages[0].find(Path(guide)), std::string::npos) << prompt_.messages[0];
  }
}

TEST_F(StartUpTest, EnterAndSpaceStartDownloadAll) {
  CQZISPApp& app = Start();
  CMainFrame* w = app.MainFrame();
  w->show();
  // The window must be active for the key clicks to reach the focused widget.
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  // No file loaded: "Download All" answers with its message, once per key.
  w->TabGroup(1)->setFocus();
  // With focus on the work tab group, both Return and Space trigger "Download All". With no file
  // loaded, each key gives one "未加载文件." message.
  QTest::keyClick(w, Qt::Key_Return);
  QTest::keyClick(w, Qt::Key_Space);
  EXPECT_EQ(prompt_.messages, std::vector<std::string>({"未加载文件.", "未加载文件."}));

  // Typing into a log stays typing.
  prompt_.messages.clear();
  QWidget* log = w->TabGroup(3)->widget(0);
  log->setFocus();
  // A key typed into the log stays in the log and triggers nothing.
  QTest::keyClick(log, Qt::Key_Space);
  EXPECT_TRUE(prompt_.messages.empty());

  // A focused check box toggles on Space and leaves Enter to the window; a
  // customer edit keeps both keys.
  auto* settings = static_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
  QCheckBox* box = settings->Box(set_form::kIdOption);
  const bool was = box->isChecked();
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_NE(box->isChecked(), was);
  EXPECT_TRUE(prompt_.messages.empty());
  // The check box keeps Space for toggling but passes Return to the window, which answers with the
  // one message.
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(prompt_.messages.size(), 1u);

  prompt_.messages.clear();
  auto* customer = static_cast<CCustomerFormView*>(app.Views().View(ViewRole::CustomerForm));
  w->TabGroup(2)->setCurrentWidget(customer);
  customer->SnEdit()->setFocus();
  // The customer edit keeps both keys, so neither triggers "Download All".
  QTest::keyClick(customer->SnEdit(), Qt::Key_Return);
  QTest::keyClick(customer->SnEdit(), Qt::Key_Space);
  EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();
}

}  // namespace
}  // namespace qzisp::gui::test
