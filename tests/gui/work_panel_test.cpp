// The work panel's rows, captions and "All" box, and the task-count dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/image/qzisp_doc.h"
#include "gui/app/main_frame.h"
#include "gui/views/color_static.h"
#include "gui/views/log_edit_view.h"
#include "gui/work/max_work_dlg.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"

namespace qzisp::gui::test {
namespace {

// Collects the header captions in the panel's order.
QStringList Captions(const CWorkFormView& panel) {
  QStringList out;
  for (QLabel* l : panel.HeaderLabels()) out << l->text();
  return out;
}

using WorkPanelTest = GuiTest;

TEST_F(WorkPanelTest, HeaderCaptionsFollowTheLanguage) {
  struct Case {
    const char* lang;
    QStringList captions;
    QString downloadAll;
    QString clear;
  } cases[] = {
      {"2052", {"成功", "失败", "清零", "端口", "进度", "状态"}, "下载全部", "清零"},
      {"1033", {"Success", "Fail", "Clear", "Port", "Progress", "State"}, "Download All", "Clear"},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh application whose profile holds the given LANGID; the table pairs
    // 2052 with the Chinese texts and 1033 with the English ones, while "All" stays the same.
    CQZISPApp& app = Start(std::string("LANGID=") + c.lang + "\n");
    CWorkFormView* panel = app.Views().WorkPanel();
    EXPECT_EQ(Captions(*panel), c.captions);
    EXPECT_EQ(panel->DownloadAllButton()->text(), c.downloadAll);
    EXPECT_EQ(panel->AllBox()->text(), "All");
    EXPECT_EQ(panel->Task(0)->ClearButton()->text(), c.clear);
  }
}

TEST_F(WorkPanelTest, RowsAreNumberedAndStartWithoutAPort) {
  // MAX_WORK=10 gives ten rows, labelled with two digits from "00".
  CQZISPApp& app = Start("MAX_WORK=10\n");
  CWorkFormView* panel = app.Views().WorkPanel();
  ASSERT_EQ(panel->TaskCount(), 10u);
  EXPECT_EQ(panel->Task(0)->SelectBox()->text(), "00");
  EXPECT_EQ(panel->Task(9)->SelectBox()->text(), "09");
  for (unsigned i = 0; i < 10; ++i) {
    CWorkDlg* row = panel->Task(i);
    EXPECT_EQ(row->TaskIndex(), i);
    EXPECT_FALSE(row->SelectBox()->isEnabled());
    EXPECT_FALSE(row->DownloadButton()->isEnabled());
    EXPECT_EQ(row->DownloadButton()->text(), "下载");
    // Every row's status field starts with this light blue brush.
    EXPECT_EQ(row->StatusField()->Brush(), QColor(135, 206, 255));
  }
  // No task has a port, so every enabled box is checked: "All" reads checked.
  EXPECT_TRUE(panel->AllBox()->isChecked());
  // The read-back buttons belong to administrators.
  EXPECT_TRUE(panel->ReadCodeButton()->isHidden());
}

TEST_F(WorkPanelTest, AdministratorSeesTheReadBackButtons) {
  CQZISPApp& app = Start("Administrator=1\n");
  CWorkFormView* panel = app.Views().WorkPanel();
  EXPECT_FALSE(panel->ReadCodeButton()->isHidden());
  EXPECT_FALSE(panel->ReadOptionButton()->isHidden());
  EXPECT_FALSE(panel->SaveReadCodeButton()->isHidden());
}

// With forty rows, each row's port list starts at the left edge of the fourth caption (index 3),
// and its download button ends where "Download All" ends.
TEST_F(WorkPanelTest, RowsAlignWithTheHeaderAndFortyRowsScroll) {
  CQZISPApp& app = Start("MAX_WORK=40\n");
  CMainFrame* w = app.MainFrame();
  w->show();
  // Geometry is compared only after the window is shown and Settle has run.
  Settle();
  CWorkFormView* panel = app.Views().WorkPanel();
  const QLabel* portCaption = panel->HeaderLabels()[3];
  const CWorkDlg* row = panel->Task(39);
  EXPECT_EQ(row->PortList()->geometry().left(), portCaption->geometry().left());
  EXPECT_EQ(row->DownloadButton()->geometry().right(),
            panel->DownloadAllButton()->geometry().right());
  // The last row lies below the visible part: the panel scrolls.
  EXPECT_GT(panel->verticalScrollBar()->maximum(), 0);
  // The box is wide enough for its caption.
  EXPECT_GE(panel->AllBox()->width(), panel->AllBox()->sizeHint().width());
}

TEST_F(WorkPanelTest, ClearSetsBothCountersToZero) {
  CQZISPApp& app = Start();
  CWorkDlg* row = app.Views().WorkPanel()->Task(0);
  // SetCounters(5, 2) sets success to 5 and failure to 2, so the clear has non-zero values to
  // reset in both.
  row->SetCounters(5, 2);
  EXPECT_EQ(row->SuccessText()->text(), "5");
  row->ClearButton()->click();
  EXPECT_EQ(row->SuccessCount(), 0u);
  EXPECT_EQ(row->FailureCount(), 0u);
  EXPECT_EQ(row->SuccessText()->text(), "0");
  EXPECT_EQ(row->FailureText()->text(), "0");
}

// A worker's reports, far more than a screen shows, reach the row whole and
// in order: every log text in the view after the last "CLEAR" and every one
// in the kept file (the clear marked there), and the last progress, status
// and counters. Texts that would spell "CLEAR" only together stay texts.
TEST_F(WorkPanelTest, AWorkersReportsArriveWholeAndInOrder) {
  CQZISPApp& app = Start();
  CWorkDlg* row = app.Views().WorkPanel()->Task(0);
  // KeepLog makes the row also write its log to this file, so the file can be compared with the
  // view.
  const std::string kept = dir_ + "kept.log";
  ASSERT_TRUE(row->KeepLog(QString::fromStdString(kept)));
  TaskSink& sink = row->Sink();
  constexpr unsigned kTexts = 2000;
  // Started is called on the UI thread before the worker sends anything, as a task does.
  sink.Started();  // as a task does, on the UI thread
  std::thread worker([&sink] {
    sink.ProgressRange(kTexts);
    for (unsigned i = 0; i < kTexts; ++i) {
      // The clear comes before text 1000, so the view must keep texts 1000 to 1999 only.
      if (i == kTexts / 2) sink.LogAppend("CLEAR");
      sink.LogAppend("text " + std::to_string(i) + "\n");
      sink.StatusText("step " + std::to_string(i));
      sink.ProgressPosition(i + 1);
      // Counters are sent after every hundredth text: i = 99 sends 1, and i = 1999 sends 20, which
      // is kTexts / 100.
      if (i % 100 == 99) sink.Counters(i / 100 + 1, 0);
    }
    sink.LogAppend("CL");
    sink.LogAppend("EAR");
    sink.Finished();
  });
  // The reports reach the row through the UI thread's events, so after the join they are served
  // until the row stops showing a running task, for at most 30 seconds.
  worker.join();
  QElapsedTimer clock;
  clock.start();
  while (row->ShowsRunning() && clock.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(row->ShowsRunning());

  // The kept file dates every line (the test does not run across midnight).
  const std::string date = QDate::currentDate().toString(Qt::ISODate).toStdString() + " ";
  // The view keeps texts from the clear on; the file keeps every text, each prefixed with the
  // date, and marks the clear with a dated "----" line.
  std::string shown, file;
  for (unsigned i = 0; i < kTexts; ++i) {
    const std::string text = "text " + std::to_string(i) + "\n";
    if (i == kTexts / 2) file += date + "----\n";
    if (i >= kTexts / 2) shown += text;
    file += date + text;
  }
  // The pieces "CL" and "EAR" end the view as plain text "CLEAR", without clearing it.
  EXPECT_EQ(app.Views().LogView(0)->toPlainText().toStdString(), shown + "CLEAR");
  std::ifstream in(kept, std::ios::binary);
  // In the file the last two pieces appear as one dated "CLEAR" with no line end.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), file + date + "CLEAR");
  EXPECT_EQ(row->Progress()->maximum(), static_cast<int>(kTexts));
  EXPECT_EQ(row->Progress()->value(), static_cast<int>(kTexts));
  // The status shows the last step sent, 1999.
  EXPECT_EQ(row->StatusField()->text(), QString("step %1").arg(kTexts - 1));
  EXPECT_EQ(row->SuccessText()->text(), QString::number(kTexts / 100));
}

TEST_F(WorkPanelTest, AllBoxActsOnlyOnTasksWithAPort) {
  // MAX_WORK=3 with ComPort0=1 and ComPort2=2 assigns ports to tasks 0 and 2 only.
  CQZISPApp& app = Start("MAX_WORK=3\nComPort0=1\nComPort2=2\n");
  CWorkFormView* panel = app.Views().WorkPanel();
  // Tasks 0 and 2 find their ports (enabled, checked boxes); task 1 has none.
  panel->UpdatePorts({{{1, 1}, "/dev/null"}, {{2, 1}, "/dev/null"}});
  ASSERT_TRUE(panel->Task(0)->SelectBox()->isEnabled());
  ASSERT_FALSE(panel->Task(1)->SelectBox()->isEnabled());
  EXPECT_TRUE(panel->AllBox()->isChecked());

  // Unchecking one enabled row's box leaves "All" unchecked, since not every enabled box is
  // checked.
  panel->Task(2)->SelectBox()->click();  // the row tells the panel
  EXPECT_FALSE(panel->Task(2)->SelectBox()->isChecked());
  EXPECT_FALSE(panel->AllBox()->isChecked());

  // Task 1, having no port, stays disabled and unchecked.
  panel->AllBox()->click();  // checks every enabled box
  EXPECT_TRUE(panel->Task(2)->SelectBox()->isChecked());
  EXPECT_FALSE(panel->Task(1)->SelectBox()->isChecked());
  // The panel's row data follows the boxes, not just the widgets.
  EXPECT_TRUE(panel->Panel().Rows()[2].Selected);

  panel->AllBox()->click();  // and clears them
  EXPECT_FALSE(panel->Task(0)->SelectBox()->isChecked());
  EXPECT_FALSE(panel->Panel().Rows()[0].Selected);
}

TEST_F(WorkPanelTest, DownloadAllWithoutAFileSaysSo) {
  CQZISPApp& app = Start("MAX_WORK=3\n");
  // No image file is loaded, so the panel reports that through the test prompt.
  app.Views().WorkPanel()->DownloadAll();
  EXPECT_EQ(prompt_.messages, std::vector<std::string>({"未加载文件."}));
}

// Entries are trimmed and must be 1 to 40: 0 and 41 get the range message, while a negative
// number, letters or an empty entry get the positive-integer message.
TEST(MaxWorkDialog, AcceptsOneToFortyAndExplainsOtherEntries) {
  struct Case {
    const char* entry;
    bool accepted;
    const char* message;
  } cases[] = {
      {"1", true, nullptr},
      {"40", true, nullptr},
      {" 7 ", true, nullptr},
      {"0", false, "请输入一个介于 1 和 40 之间的整数。"},
      {"41", false, "请输入一个介于 1 和 40 之间的整数。"},
      {"-2", false, "请输入正整数。"},
      {"abc", false, "请输入正整数。"},
      {"", false, "请输入正整数。"},
  };
  for (const Case& c : cases) {
    // The first argument selects the language (2052 Chinese, 1033 English) and the second is the
    // value the entry starts with.
    CMaxWorkDLg dlg(2052, 1);
    QStringList messages;
    // Messages are collected here instead of being shown in a dialog.
    dlg.showMessage = [&messages](const QString& m) { messages << m; };
    dlg.ValueEdit()->setText(c.entry);
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.entry;
    if (c.message) {
      EXPECT_EQ(messages, QStringList({c.message})) << c.entry;
    } else {
      // An accepted entry is read as a number after trimming, so " 7 " gives 7.
      EXPECT_EQ(dlg.Value(), QString(c.entry).trimmed().toUInt()) << c.entry;
    }
  }
}

TEST(MaxWorkDialog, TextsFollowTheLanguage) {
  CMaxWorkDLg zh(2052, 1);
  EXPECT_EQ(zh.windowTitle(), "输入工作任务数");
  EXPECT_EQ(zh.OkButton()->text(), "确认");
  EXPECT_EQ(zh.CancelButton()->text(), "取消");
  EXPECT_EQ(zh.ValueEdit()->text(), "1");
  EXPECT_EQ(zh.RangeText()->text(), "任务数 (1 - 40):");
  CMaxWorkDLg en(1033, 7);
  EXPECT_EQ(en.ValueEdit()->text(), "7");
  EXPECT_EQ(en.RangeText()->text(), "Number of tasks (1 - 40):");
  // The dialog is at least as wide as its English title.
  EXPECT_GT(en.minimumWidth(), en.fontMetrics().horizontalAdvance(en.windowTitle()));
  EXPECT_EQ(en.windowTitle(), "Enter the number of tasks");
  EXPECT_EQ(en.OkButton()->text(), "OK");
  EXPECT_EQ(en.CancelButton()->text(), "Cancel");
}

}  // namespace
}  // namespace qzisp::gui::test
