// The work panel's rows driving real programming tasks against simulated
// chips on pseudo-terminals (the program's own --sim path): what a row
// shows during and after a cycle, Stop, "Download All", the file watch,
// port updates, the read-back buttons, and closing while tasks run.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "core/work/programming_task.h"
#include "core/work/series_store.h"
#include "core/work/task_messages.h"
#include "gui/app/main_frame.h"
#include "gui/app/simulated_chips.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/form_controls.h"
#include "gui/forms/option1_form_view.h"
#include "gui/forms/page_form_view.h"
#include "gui/forms/set_form_view.h"
#include "gui/views/color_static.h"
#include "gui/views/log_edit_view.h"
#include "gui/work/device_monitor.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"
#include "sim/sim_chip.h"

namespace qzisp::gui::test {
namespace {

const QColor kGreen(0, 155, 0);
const QColor kRed(255, 0, 0);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WorkTasksTest : public GuiTest {
 protected:
  CWorkFormView& Panel() { return *app_->Views().WorkPanel(); }
  QString Log(unsigned task) { return app_->Views().LogView(task)->toPlainText(); }
  sim::ChipMemory Chip(std::size_t i) { return app_->Simulator()->Fleet().At(i).Memory(); }

  void LoadSample() {
    WriteFile(Path("fw.hex"), kSampleHex);
    ASSERT_TRUE(app_->Doc().OpenImageFile(Path("fw.hex")));
  }

  // Chip 0 stores a wrong byte, and the next start verifies.
  void FailTheNextChipsVerify() {
    app_->Simulator()->Fleet().At(0).WithChip([](sim::SimChip& c) {
      sim::Faults bad;
      bad.BadCells = {0x100};
      c.SetFaults(bad);
    });
    ASSERT_TRUE(app_->profile().WriteInt("Settings", "Verify", 1));
  }

  // Every task ended and every row shows it: a task's reports reach its
  // row after the task has gone on.
  bool WaitIdle() {
    return WaitUntil([this] { return !Panel().AnyBusy() && !Panel().AnyRowRunning(); });
  }
};

TEST_F(WorkTasksTest, DownloadProgramsTheChipAndTheRowShowsIt) {
  CQZISPApp& app = StartWithChips(1, "");
  LoadSample();
  CWorkDlg* row = Panel().Task(0);
  ASSERT_TRUE(row->SelectBox()->isEnabled());
  EXPECT_TRUE(row->SelectBox()->isChecked());
  EXPECT_EQ(row->PortList()->currentText(),
            QString::asprintf("COM%u", app.Simulator()->Numbers().at(0)));

  row->DownloadButton()->click();
  EXPECT_EQ(row->DownloadButton()->text(), "停止");
  ASSERT_TRUE(WaitIdle());

  EXPECT_EQ(row->DownloadButton()->text(), "下载");
  EXPECT_EQ(row->StatusField()->Brush(), kGreen) << Log(0).toStdString();
  EXPECT_EQ(row->StatusField()->text(), "下载成功");
  EXPECT_EQ(row->SuccessText()->text(), "1");
  EXPECT_EQ(row->FailureText()->text(), "0");
  EXPECT_EQ(row->Progress()->value(), row->Progress()->maximum());
  const QString log = Log(0);
  for (const char* line : {" <--> 握手成功.", " <--> 获取当前MCU型号成功.QZ52R710T4",
                           " <--> 烧写CODE成功.", " <--> 下载成功"})
    EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();

  const sim::ChipMemory chip = Chip(0);
  EXPECT_EQ(chip.Code[0], 0x02);
  EXPECT_EQ(chip.Code[0x100], 0xDE);
  EXPECT_EQ(chip.Code[0x103], 0xEF);

  row->ClearButton()->click();
  EXPECT_EQ(row->SuccessText()->text(), "0");
  EXPECT_EQ(app.Views().WorkPanel()->CoreTask(0)->SuccessCount(), 0u);
}

// Forty rows program forty chips while the UI thread serves no event at
// all: a task whose report waited for the UI thread would never end. Once
// every task has ended, no row has shown the end yet (the reports were left
// for the UI thread, not run by it); then each row shows its run to the end:
// the pass, the counters, the last log line and the progress bar full.
TEST_F(WorkTasksTest, FortyTasksReportWithoutWaitingForTheUiThread) {
  constexpr unsigned kRows = 40;
  StartWithChips(kRows, "MAX_WORK=40\nLANGID=1033\n");
  LoadSample();
  Panel().DownloadAll();
  for (unsigned i = 0; i < kRows; ++i) ASSERT_TRUE(Panel().Task(i)->ShowsRunning()) << i;

  // No event is served here: only the tasks' own flags are looked at.
  QElapsedTimer clock;
  clock.start();
  while (Panel().AnyBusy() && clock.elapsed() < 240000) QThread::msleep(5);
  ASSERT_FALSE(Panel().AnyBusy()) << "a task waits for the UI thread";
  for (unsigned i = 0; i < kRows; ++i) EXPECT_TRUE(Panel().Task(i)->ShowsRunning()) << i;

  ASSERT_TRUE(WaitIdle());
  for (unsigned i = 0; i < kRows; ++i) {
    CWorkDlg* row = Panel().Task(i);
    const std::string why = Panel().CoreTask(i)->LastMessage();
    EXPECT_EQ(row->SuccessText()->text(), "1") << i << ": " << why;
    EXPECT_EQ(row->FailureText()->text(), "0") << i << ": " << why;
    EXPECT_EQ(row->StatusField()->Brush(), kGreen) << i << ": " << why;
    EXPECT_EQ(row->DownloadButton()->text(), "Download") << i;
    EXPECT_GT(row->Progress()->maximum(), 1) << i;
    EXPECT_EQ(row->Progress()->value(), row->Progress()->maximum()) << i;
    EXPECT_TRUE(Log(i).contains(QString::fromUtf8(MessagesFor(1033)[kMsgDownloadDone])))
        << i << "\n"
        << Log(i).toStdString();
  }
}

TEST_F(WorkTasksTest, StopDuringTheCodeDownloadEndsTheCycleAsStopped) {
  StartWithChips(1, "LANGID=1033\n");
  // Eleven pages: long enough to press Stop while the code goes down.
  std::string image(0x2C00, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
  WriteFile(Path("fw.bin"), image);
  ASSERT_TRUE(app_->Doc().OpenImageFile(Path("fw.bin")));
  app_->Doc().Production.ReDL = 1;  // would repeat, were it not stopped
  app_->Doc().Production.ReDLTime = 0;

  CWorkDlg* row = Panel().Task(0);
  row->DownloadButton()->click();
  ASSERT_TRUE(WaitUntil([row] { return row->Progress()->value() > 0; }));
  EXPECT_EQ(row->DownloadButton()->text(), "Stop");
  row->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());

  EXPECT_EQ(row->DownloadButton()->text(), "Download");
  EXPECT_EQ(row->StatusField()->Brush(), kRed);
  EXPECT_EQ(row->StatusField()->text(), "Stopped");
  // Neither a pass nor a failed chip: the operator stopped it.
  EXPECT_EQ(row->SuccessText()->text(), "0");
  EXPECT_EQ(row->FailureText()->text(), "0");
}

// A file no reader takes opens as an empty image: neither the row's own
// button nor "Download All" erases a chip for it.
TEST_F(WorkTasksTest, AnImageWithoutDataProgramsNoChip) {
  StartWithChips(1, "");
  WriteFile(Path("FW.HEX"), kSampleHex);
  ASSERT_TRUE(app_->Doc().OpenImageFile(Path("FW.HEX")));
  const sim::ChipMemory before = Chip(0);
  CWorkDlg* row = Panel().Task(0);
  for (QPushButton* button : {row->DownloadButton(), Panel().DownloadAllButton()}) {
    button->click();
    EXPECT_FALSE(Panel().AnyBusy());
    EXPECT_EQ(row->StatusField()->text(), "未加载代码：映像中没有数据");
    EXPECT_EQ(row->StatusField()->Brush(), kRed);
    EXPECT_EQ(row->DownloadButton()->text(), "下载");
    EXPECT_EQ(row->FailureText()->text(), "0");
  }
  ASSERT_TRUE(WaitIdle());
  const sim::ChipMemory after = Chip(0);
  EXPECT_EQ(after.Code, before.Code);
  EXPECT_EQ(after.Option, before.Option);
}

TEST_F(WorkTasksTest, DownloadAllStartsOnlyCheckedIdleRows) {
  StartWithChips(3, "MAX_WORK=3\n");
  LoadSample();
  CWorkFormView& panel = Panel();
  app_->Doc().Production.ReDL = 1;  // task 1 keeps running until stopped
  app_->Doc().Production.ReDLTime = 30;
  panel.Task(1)->DownloadButton()->click();
  ASSERT_TRUE(panel.CoreTask(1)->Busy());
  panel.Task(2)->SelectBox()->click();  // unchecked
  ASSERT_FALSE(panel.Task(2)->SelectBox()->isChecked());

  panel.DownloadAllButton()->click();
  EXPECT_TRUE(panel.CoreTask(0)->Busy());
  // A second start would have asked the running task to stop.
  EXPECT_EQ(panel.CoreTask(1)->StopRequested.load(), 0);
  EXPECT_FALSE(panel.CoreTask(2)->Busy());
  EXPECT_EQ(panel.Task(2)->DownloadButton()->text(), "下载");

  panel.StopAllTasks();
  EXPECT_FALSE(panel.AnyBusy());
  EXPECT_TRUE(Log(2).isEmpty());
}

TEST_F(WorkTasksTest, ChangingTheLoadedFileStartsABatch) {
  StartWithChips(1, "");
  LoadSample();
  app_->Doc().Production.FileStatus = 1;
  CWorkDlg* row = Panel().Task(0);

  // New content and a modification time that differs for certain.
  WriteFile(Path("fw.hex"), ":0100000055AA\n:00000001FF\n");
  std::filesystem::last_write_time(
      Path("fw.hex"), std::filesystem::last_write_time(Path("fw.hex")) + std::chrono::seconds(2));
  // The watch takes the file once it has been left alone for half a second.
  ASSERT_TRUE(WaitUntil([row] { return row->ShowsRunning(); }, 4000))
      << "no batch started after the file changed";
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(row->SuccessText()->text(), "1") << Log(0).toStdString();
  EXPECT_EQ(Chip(0).Code[0], 0x55);
  EXPECT_EQ(app_->Doc().CodeImage[0], 0x55);
}

// A version written in two goes: the watch says in the row's log that it
// waits for the rest, with no dialog to click away, and starts the batch by
// itself once the file is whole.
TEST_F(WorkTasksTest, TheWatchWaitsForAWholeFileWithoutADialog) {
  StartWithChips(1, "LANGID=1033\n");
  LoadSample();
  app_->Doc().Production.FileStatus = 1;
  CWorkDlg* row = Panel().Task(0);
  WriteFile(Path("fw.hex"), ":0100000055AA\n");  // no end record yet
  ASSERT_TRUE(WaitUntil([this] { return Log(0).contains("is incomplete"); }, 4000))
      << Log(0).toStdString();
  EXPECT_FALSE(row->ShowsRunning());
  EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();
  { std::ofstream(Path("fw.hex"), std::ios::app) << ":00000001FF\n"; }
  ASSERT_TRUE(WaitUntil([row] { return row->ShowsRunning(); }, 4000))
      << "no batch once the file was whole";
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(row->SuccessText()->text(), "1") << Log(0).toStdString();
  EXPECT_EQ(Chip(0).Code[0], 0x55);
  EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();
}

TEST_F(WorkTasksTest, PortUpdatesEnableOnlyRowsThatFindTheirSavedPort) {
  CQZISPApp& app = Start("MAX_WORK=2\nComPort0=5\nComPort1=9999\n");
  CWorkFormView& panel = *app.Views().WorkPanel();
  const std::vector<ScannedPort> withoutFive = {{{1, 1}, "/dev/a"},
                                                {{kHidPort, 1}, "/dev/hidraw0"}};
  panel.UpdatePorts(withoutFive);
  CWorkDlg* row0 = panel.Task(0);
  CWorkDlg* row1 = panel.Task(1);
  EXPECT_FALSE(row0->SelectBox()->isEnabled());
  EXPECT_FALSE(row0->DownloadButton()->isEnabled());
  EXPECT_EQ(row0->PortList()->count(), 2);
  EXPECT_EQ(row0->PortList()->itemText(0), "COM1");
  EXPECT_EQ(row0->PortList()->itemText(1), "QZ-Debugger");
  EXPECT_EQ(row0->PortList()->currentIndex(), -1);
  EXPECT_TRUE(row1->SelectBox()->isEnabled());
  EXPECT_TRUE(row1->DownloadButton()->isEnabled());
  EXPECT_EQ(row1->PortList()->currentText(), "QZ-Debugger");
  EXPECT_EQ(panel.CoreTask(1)->PortNumber(), kHidPort);
  // The port column fits the longest name, in the rows and in the header.
  EXPECT_GE(row1->PortList()->width(), row1->PortList()->sizeHint().width());
  EXPECT_EQ(panel.HeaderLabels()[3]->width(), row1->PortList()->width());

  // Choosing a port enables the row and remembers the choice.
  row0->PortList()->setCurrentIndex(0);
  emit row0->PortList()->activated(0);
  EXPECT_TRUE(row0->SelectBox()->isEnabled());
  EXPECT_TRUE(row0->SelectBox()->isChecked());
  EXPECT_TRUE(row0->DownloadButton()->isEnabled());
  EXPECT_EQ(panel.CoreTask(0)->PortNumber(), 1u);
  EXPECT_EQ(app.profile().GetInt("Settings", "ComPort0", 0), 1);

  // A table without either port: both rows go dark again.
  panel.UpdatePorts({{{3, 1}, "/dev/c"}});
  EXPECT_FALSE(row0->SelectBox()->isEnabled());
  EXPECT_FALSE(row1->DownloadButton()->isEnabled());
  EXPECT_TRUE(panel.AllBox()->isChecked());  // no task has an enabled box
}

TEST_F(WorkTasksTest, ReadBackButtonsReadChipZeroAndSaveTheCode) {
  StartWithChips(1, "Administrator=1\n");
  LoadSample();
  CWorkFormView& panel = Panel();
  panel.Task(0)->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());

  panel.ReadCodeButton()->click();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Log(0).contains(QString::fromUtf8("读CODE成功."))) << Log(0).toStdString();
  EXPECT_TRUE(Log(0).contains("000100: DE AD BE EF"));
  EXPECT_EQ(panel.Task(0)->StatusField()->Brush(), kGreen);

  panel.chooseSaveFile = [this] { return std::make_pair(QString::fromStdString(Path("read")), 1); };
  panel.SaveReadCodeButton()->click();
  const std::string saved = ReadFile(Path("read.bin"));
  ASSERT_GE(saved.size(), 0x104u);
  EXPECT_EQ(static_cast<unsigned char>(saved[0x100]), 0xDE);

  panel.ReadEeprom();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Log(0).contains(QString::fromUtf8("读EEPROM成功.")));
}

TEST_F(WorkTasksTest, ReadRequestsNeedAnIdleFirstTask) {
  StartWithChips(1, "MAX_WORK=0\n");
  Panel().ReadEeprom();  // no first task: nothing to do, nothing breaks
  Panel().ReadCodeButton()->click();

  app_.reset();
  StartWithChips(1, "");
  LoadSample();
  app_->Doc().Production.ReDL = 1;
  app_->Doc().Production.ReDLTime = 30;
  Panel().Task(0)->DownloadButton()->click();
  Panel().ReadEeprom();  // task 0 is busy: no read starts in its place
  Panel().StopAllTasks();
  EXPECT_FALSE(Log(0).contains(QString::fromUtf8("开始读EEPROM...")));
}

// Closing the window while tasks run asks first; No leaves the batch
// running. Yes, or destroying the window without a close, ends them: no
// hang, no worker left writing into destroyed rows.
TEST_F(WorkTasksTest, ClosingWhileTasksRunEndsThem) {
  for (bool closeFirst : {true, false}) {
    StartWithChips(2, "MAX_WORK=2\n");
    LoadSample();
    app_->Doc().Production.ReDL = 1;
    app_->Doc().Production.ReDLTime = 0;
    app_->MainFrame()->show();
    Panel().DownloadAll();
    // Both tasks under way: row 0's log is shown and has its first lines.
    // Row 1's log is hidden, and its lines may wait to go in until the
    // next cycle's clear drops them, so the task itself is asked.
    ASSERT_TRUE(WaitUntil([this] {
      return !Log(0).isEmpty() && Panel().CoreTask(0)->Busy() && Panel().CoreTask(1)->Busy();
    }));
    ProgrammingTask* task = Panel().CoreTask(0);
    if (closeFirst) {
      prompt_.yesNoAnswer = false;
      EXPECT_FALSE(app_->MainFrame()->close());
      EXPECT_TRUE(app_->MainFrame()->isVisible());
      EXPECT_TRUE(task->Busy());
      ASSERT_EQ(prompt_.questions.size(), 1u);
      EXPECT_EQ(prompt_.questions[0], "任务正在运行, 停止全部任务并关闭吗?");
      prompt_.yesNoAnswer = true;
      EXPECT_TRUE(app_->MainFrame()->close());
      EXPECT_FALSE(task->Busy());
      // Nothing starts once the window is closing.
      Panel().DownloadAll();
      Panel().Task(0)->DownloadButton()->click();
      EXPECT_FALSE(task->Busy());
    }
    app_.reset();
  }
}

// The language and task-count commands restart the program; while a batch
// runs they ask first. No stores nothing and leaves the batch running; Yes
// stores the choice and restarts once, without asking again at the close.
TEST_F(WorkTasksTest, ARestartDuringABatchAsksFirst) {
  for (bool yes : {false, true}) {
    StartWithChips(1, "LANGID=2052\n");
    restarts_ = 0;
    LoadSample();
    app_->Doc().Production.ReDL = 1;
    app_->Doc().Production.ReDLTime = 0;
    app_->MainFrame()->show();
    Panel().DownloadAll();
    ProgrammingTask* task = Panel().CoreTask(0);
    ASSERT_TRUE(WaitUntil([task] { return task->Busy(); }));
    prompt_.questions.clear();
    prompt_.yesNoAnswer = yes;
    app_->MainFrame()->Command(kCmdEnglish)->trigger();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(prompt_.questions.size(), 1u) << yes;
    EXPECT_EQ(prompt_.questions[0], "任务正在运行, 停止全部任务并重新启动程序吗?");
    EXPECT_EQ(Profile().GetInt("Settings", "LANGID", 0), yes ? 1033 : 2052);
    EXPECT_EQ(restarts_, yes ? 1 : 0);
    EXPECT_EQ(app_->MainFrame()->isVisible(), !yes);
    EXPECT_EQ(task->Busy(), !yes);
    if (!yes) Panel().StopAllTasks();
    app_.reset();
  }
}

TEST(DeviceMonitorTest, ABurstOfNoticesGivesOneRescan) {
  DeviceMonitor monitor(nullptr, std::chrono::milliseconds(50));
  QSignalSpy rescans(&monitor, &DeviceMonitor::rescanDue);
  for (int i = 0; i < 5; ++i) monitor.Notice();
  EXPECT_TRUE(rescans.wait(2000));
  QTest::qWait(200);
  EXPECT_EQ(rescans.count(), 1);
}

TEST(SimulatedChipsTest, ThrowAwayProfileLeavesTheRealOneAlone) {
  char tmpl[] = "/tmp/qzisp-gui-real-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string real = dir + "/real.ini";
  WriteFile(real, "[Settings]\nComPort0=7\n");
  ::setenv("QZISP_PROFILE", real.c_str(), 1);
  {
    sim::ThrowAwayProfile copy;
    std::string error;
    ASSERT_TRUE(copy.Create(error)) << error;
    EXPECT_EQ(Profile::DefaultPath(), copy.Path());
    Profile profile;
    EXPECT_EQ(profile.GetInt("Settings", "ComPort0", 0), 7);
    ASSERT_TRUE(profile.WriteInt("Settings", "ComPort0", 1));
  }
  EXPECT_EQ(Profile::DefaultPath(), real);
  EXPECT_EQ(Profile(real).GetInt("Settings", "ComPort0", 0), 7);
  ::unsetenv("QZISP_PROFILE");
  std::filesystem::remove_all(dir);
}

TEST(SimulatedChipsTest, AProfileThatCannotBeCopiedIsReported) {
  char tmpl[] = "/tmp/qzisp-gui-real-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // A folder where the profile should be: there, but not a file to copy.
  std::filesystem::create_directory(dir + "/real.ini");
  ::setenv("QZISP_PROFILE", (dir + "/real.ini").c_str(), 1);
  {
    sim::ThrowAwayProfile copy;
    std::string error;
    EXPECT_FALSE(copy.Create(error));
    EXPECT_NE(error.find("cannot copy the profile " + dir + "/real.ini"), std::string::npos)
        << error;
  }
  EXPECT_EQ(Profile::DefaultPath(), dir + "/real.ini");
  ::unsetenv("QZISP_PROFILE");
  std::filesystem::remove_all(dir);
}

// `qzisp --sim 2` restarted for a new language and task count: the run
// hands its throw-away profile to the new instance, which comes back in
// that language with that many rows and its own two chips listed (no dead
// lines of the old ones beside them) and given to the first rows; the
// operator's profile never sees any of it.
TEST_F(WorkTasksTest, ARestartedSimulatedRunKeepsTheChoicesAndItsChips) {
  const std::string tmp = Path("tmp");
  std::filesystem::create_directory(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const std::string real = "[Settings]\nMCU=QZ52R710T4\n";
  WriteFile(Path("profile.ini"), real);

  auto first = std::make_unique<sim::ThrowAwayProfile>();
  std::string error;
  ASSERT_TRUE(first->Create(error)) << error;
  AppHooks hooks;
  int restarts = 0;
  hooks.restart = [&restarts] { ++restarts; };
  hooks.openUrl = [](const QUrl&) { return true; };
  hooks.askTaskCount = [](std::uint32_t, QWidget*) { return std::optional<unsigned>(3); };
  hooks.prompt = &prompt_;
  app_ = std::make_unique<CQZISPApp>(hooks);
  app_->SetSimulatedChips(2);
  ASSERT_TRUE(app_->InitInstance(false));
  EXPECT_EQ(Panel().TaskCount(), 1u);
  app_->MainFrame()->show();
  app_->MainFrame()->Command(kCmdCreateMaxWork)->trigger();
  app_->MainFrame()->Command(kCmdEnglish)->trigger();
  Settle();
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(app_->MainFrame()->isVisible());
  app_.reset();

  std::string handed;
  ASSERT_TRUE(first->HandOver([&handed] {
    handed = std::getenv(sim::kHandedOverProfileVariable);
    return true;
  }));
  first.reset();
  EXPECT_EQ(ReadFile(Path("profile.ini")), real);

  // The new instance, as main starts it.
  ::setenv(sim::kHandedOverProfileVariable, handed.c_str(), 1);
  auto second = std::make_unique<sim::ThrowAwayProfile>();
  ASSERT_TRUE(second->TakeOverOrCreate(error)) << error;
  ASSERT_TRUE(second->TookOver()) << second->NotTakenOver();
  app_ = std::make_unique<CQZISPApp>(hooks);
  app_->SetSimulatedChips(2);
  ASSERT_TRUE(app_->InitInstance(false));
  EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();

  EXPECT_EQ(app_->LangId(), 1033);
  EXPECT_EQ(app_->MainFrame()->Command(kCmdCreateMaxWork)->text(), "Create the maximum work task");
  ASSERT_EQ(Panel().TaskCount(), 3u);
  const std::vector<std::uint32_t> numbers = app_->Simulator()->Numbers();
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(app_->profile().GetSection("Ports").size(), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(Panel().Task(i)->PortList()->currentText(), QString::asprintf("COM%u", numbers[i]));
    for (std::uint32_t n : numbers)
      EXPECT_GE(Panel().Task(2)->PortList()->findText(QString::asprintf("COM%u", n)), 0) << n;
  }
  EXPECT_TRUE(Panel().Task(2)->PortList()->currentText().isEmpty());

  app_.reset();
  second.reset();
  EXPECT_FALSE(std::filesystem::exists(handed));
  EXPECT_EQ(ReadFile(Path("profile.ini")), real);
  ::unsetenv("TMPDIR");
}

// The settings' verify, record, log folder and lot reach every task of a
// batch: a record line naming the lot and a log file per task, the verify
// step in the logs.
TEST_F(WorkTasksTest, SettingsVerifyRecordAndLogsReachTheBatch) {
  const std::string record = Path("out/record.csv");
  const std::string logs = Path("out/logs");
  std::filesystem::create_directories(Path("out"));
  CQZISPApp& app = StartWithChips(
      2, "MAX_WORK=2\nVerify=1\nRecordFile=" + record + "\nLogFolder=" + logs + "\n");
  auto* settings = static_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
  auto* lot = Control<QLineEdit>(settings, set_form::kIdLot);
  ASSERT_NE(lot, nullptr);
  lot->setText(QStringLiteral("LOT-42"));
  emit lot->editingFinished();
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Panel().Task(1)->SuccessText()->text(), "1") << Log(1).toStdString();
  ASSERT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();

  const std::string lines = ReadFile(record);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;  // header + one per chip
  const std::regex lotRow(",LOT-42,pass,[0-9a-f]{16}\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(lines.begin(), lines.end(), lotRow),
                          std::sregex_iterator()),
            2)
      << lines;
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_TRUE(Log(i).contains(QString::fromUtf8("校验"))) << Log(i).toStdString();
    const std::string kept = ReadFile(logs + "/LOG" + std::to_string(i) + ".log");
    EXPECT_NE(kept.find(" <--> 下载成功"), std::string::npos) << kept;
  }
}

// A record that fills up during a batch: the row whose line could not be
// written fails naming the record, and the whole batch stops (repeat on).
TEST_F(WorkTasksTest, ARecordLineThatCannotBeWrittenStopsTheBatch) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string full = Path("full");
  std::filesystem::create_directories(full);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{full};
  // All but one page taken: the header and a few lines fit, then no more.
  WriteFile(full + "/filler", std::string(60 * 1024, 'x'));
  const std::string record = full + "/record.csv";
  StartWithChips(2, "MAX_WORK=2\nLANGID=1033\nRecordFile=" + record + "\n");
  LoadSample();
  ProductionSettings p = app_->Doc().ProductionNow();
  p.ReDL = 1;
  p.ReDLTime = 0;
  app_->Doc().SetProduction(p);

  Panel().DownloadAll();
  ASSERT_TRUE(WaitUntil([this] { return !Panel().AnyBusy(); }, 120000)) << "the batch did not stop";
  const bool first = Panel().CoreTask(0)->OutputFailed();
  const bool second = Panel().CoreTask(1)->OutputFailed();
  ASSERT_TRUE(first || second);
  const unsigned failed = first ? 0 : 1;
  EXPECT_NE(Panel().CoreTask(failed)->LastMessage().find("Cannot write the production record \"" +
                                                         record),
            std::string::npos)
      << Panel().CoreTask(failed)->LastMessage();
  // Every line that is in the record is whole.
  const std::string lines = ReadFile(record);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), '\n');
}

// A record or log that cannot be opened: the message names the file and
// nothing starts, from "Download All" or from a row's own button.
TEST_F(WorkTasksTest, AnUnopenableRecordOrLogStartsNothing) {
  WriteFile(Path("plain"), "x");
  struct Case {
    std::string settings, named;
  } cases[] = {
      {"RecordFile=" + Path("plain/record.csv") + "\n", Path("plain/record.csv")},
      {"LogFolder=" + Path("plain") + "\n", Path("plain") + "\nNot a directory"},
  };
  for (const Case& c : cases) {
    prompt_.messages.clear();
    StartWithChips(1, c.settings);
    LoadSample();
    Panel().DownloadAll();
    Panel().Task(0)->DownloadButton()->click();
    EXPECT_FALSE(Panel().AnyBusy()) << c.settings;
    ASSERT_EQ(prompt_.messages.size(), 2u) << c.settings;
    EXPECT_NE(prompt_.messages[0].find(c.named), std::string::npos) << prompt_.messages[0];
    EXPECT_EQ(Panel().BatchTotals().Programmed(), 0u);
    app_.reset();
  }
}

// Two rows on one port: the second is refused with its reason (also its
// tooltip), whether started by "Download All" or its own button.
TEST_F(WorkTasksTest, ASecondRowOnARunningPortIsRefused) {
  StartWithChips(1, "MAX_WORK=2\nLANGID=1033\n");
  LoadSample();
  CWorkDlg* second = Panel().Task(1);
  emit second->PortList()->activated(0);  // the first row's chip
  ASSERT_TRUE(second->SelectBox()->isChecked());
  app_->Doc().Production.ReDL = 1;  // the first row keeps the port
  app_->Doc().Production.ReDLTime = 30;

  Panel().DownloadAll();
  EXPECT_TRUE(Panel().CoreTask(0)->Busy());
  EXPECT_FALSE(Panel().CoreTask(1)->Busy());
  EXPECT_EQ(second->StatusField()->text(), "Port in use by task 00");
  EXPECT_EQ(second->StatusField()->toolTip(), "Port in use by task 00");
  EXPECT_EQ(second->StatusField()->Brush(), kRed);

  second->DownloadButton()->click();
  EXPECT_FALSE(Panel().CoreTask(1)->Busy());
  Panel().StopAllTasks();
  EXPECT_TRUE(Log(1).isEmpty());
}

// While a task runs, model, protocol, voltage and the option, protection,
// customer and page forms are locked; they open again when it ends.
TEST_F(WorkTasksTest, FormsAreLockedWhileATaskRuns) {
  CQZISPApp& app = StartWithChips(1, "");
  LoadSample();
  auto* settings = static_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
  const std::vector<QWidget*> locked = {settings->ModelList(),
                                        settings->ProtocolList(),
                                        settings->VoltageList(),
                                        settings->Button(set_form::kIdDefaults),
                                        app.Views().View(ViewRole::CodeOptionForm),
                                        app.Views().View(ViewRole::ProtectionForm),
                                        app.Views().View(ViewRole::CustomerForm),
                                        app.Views().View(ViewRole::ErasePageForm),
                                        app.Views().View(ViewRole::BurnPageForm)};
  app.Doc().Production.ReDL = 1;
  app.Doc().Production.ReDLTime = 30;
  Panel().Task(0)->DownloadButton()->click();
  ASSERT_TRUE(WaitUntil([this] { return Panel().Task(0)->ShowsRunning(); }));
  for (QWidget* w : locked) EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_TRUE(settings->Button(set_form::kIdOpen)->isEnabled());

  Panel().Task(0)->DownloadButton()->click();  // Stop
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return !Panel().Task(0)->ShowsRunning(); }));
  for (QWidget* w : locked) EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
}

// The forms are locked during a batch and refreshed after every chip; once
// the batch is over they show the maps in force (a locked form is still
// filled from the document), and one click changes exactly what was
// clicked.
TEST_F(WorkTasksTest, AfterABatchTheFormsShowTheMapsInForce) {
  // A model whose pages and protection groups the operator may choose.
  std::string dev = ReadFile(dir_ + "MCU/QZ52R710T4.dev");
  for (auto [from, to] :
       {std::pair{"EraseAll=1", "EraseAll=0"}, std::pair{"IAP_RD_EN=0", "IAP_RD_EN=15"},
        std::pair{"IAP_EW_EN=0", "IAP_EW_EN=15"}}) {
    const auto at = dev.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    dev.replace(at, std::strlen(from), to);
  }
  WriteFile(dir_ + "MCU/QZ52R710T4.dev", dev);
  CQZISPApp& app = StartWithChips(
      1, "[QZ52R710T4]\nSaveConfig=1\nISP_VER=2\nOPTION1_IAP_RD=5\nOPTION1_IAP_EW=15\n");
  LoadSample();
  CQZISPDoc& doc = app.Doc();
  auto* erase = static_cast<CPageFormView*>(app.Views().View(ViewRole::ErasePageForm));
  auto* burn = static_cast<CPageFormView*>(app.Views().View(ViewRole::BurnPageForm));
  auto* protection = static_cast<COPTION1FormView*>(app.Views().View(ViewRole::ProtectionForm));
  const std::uint8_t eraseBefore[8] = {0xFF, 0x0F, 0, 0, 0, 0, 0, 0};  // pages 00-11 of 12 KiB
  const std::uint8_t burnBefore[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};      // the sample's page 00
  ASSERT_EQ(0, std::memcmp(doc.ErasePages, eraseBefore, 8));
  ASSERT_EQ(0, std::memcmp(doc.BurnPages, burnBefore, 8));

  Panel().Task(0)->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return !Panel().Task(0)->ShowsRunning(); }));
  ASSERT_EQ(Panel().Task(0)->SuccessText()->text(), "1") << Log(0).toStdString();
  EXPECT_EQ(Chip(0).Option.at(0x88), 0xF5);  // MOVC groups 0 and 2, IAP groups 0-3

  // What the forms show is the document's state.
  for (CPageFormView* form : {erase, burn}) {
    ASSERT_TRUE(form->isEnabled());
    const std::uint8_t* map = form == erase ? doc.ErasePages : doc.BurnPages;
    for (unsigned p = 0; p < 12; ++p) {
      EXPECT_EQ(form->PageBox(static_cast<int>(p))->isChecked(), PageBit(map, p)) << p;
      EXPECT_TRUE(form->PageBox(static_cast<int>(p))->isEnabled()) << p;
    }
    EXPECT_FALSE(form->PageBox(12)->isEnabled());
  }
  EXPECT_TRUE(erase->ColumnBox(0)->isChecked());
  EXPECT_TRUE(erase->ColumnBox(1)->isChecked());
  EXPECT_TRUE(erase->AllBox()->isChecked());
  EXPECT_FALSE(burn->AllBox()->isChecked());
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(protection->MovcBox(k)->isChecked(), k == 0 || k == 2) << k;
    EXPECT_TRUE(protection->IapBox(k)->isChecked()) << k;
    EXPECT_TRUE(protection->MovcBox(k)->isEnabled()) << k;
  }
  EXPECT_FALSE(protection->MovcAllBox()->isChecked());
  EXPECT_TRUE(protection->MovcAllBox()->isEnabled());
  EXPECT_TRUE(protection->IapAllBox()->isChecked());

  // One click, one change.
  erase->PageBox(3)->click();
  const std::uint8_t eraseAfter[8] = {0xF7, 0x0F, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(doc.ErasePages, eraseAfter, 8));
  EXPECT_EQ(0, std::memcmp(doc.BurnPages, burnBefore, 8));
  EXPECT_FALSE(erase->ColumnBox(0)->isChecked());
  EXPECT_FALSE(erase->AllBox()->isChecked());
  protection->MovcBox(1)->click();
  EXPECT_EQ(doc.MovcSelectionMask, 0x7);
  EXPECT_EQ(doc.IapSelectionMask, 0xF);
  EXPECT_EQ(doc.OptionImage[0x88], 0xF7);
}

// Restore puts the model's defaults back but never the serial series: the
// question says so, the customer form shows the series as it stands, and
// the next chip gets exactly that number.
TEST_F(WorkTasksTest, RestoreKeepsTheSeriesAndSaysSo) {
  CQZISPApp& app = StartWithChips(
      1,
      "LANGID=1033\n[QZ52R710T4]\nSaveConfig=1\nISP_VER=2\nOPTION0_0X00=0x74\nOPTION0_0X01=0x06\n"
      "OPTION0_0X08=0x21\nSnStep=1234\nIdStep=2\nOPTION0_0X39=5\n");
  LoadSample();
  auto* settings = static_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
  auto* customer = static_cast<CCustomerFormView*>(app.Views().View(ViewRole::CustomerForm));
  ASSERT_EQ(customer->SnEdit()->text(), "0000000000000674");
  prompt_.yesNoAnswer = true;
  settings->Button(set_form::kIdDefaults)->click();
  ASSERT_EQ(prompt_.questions.size(), 1u);
  EXPECT_EQ(prompt_.questions[0],
            "Restoring the defaults resets the options, protection and page settings; the serial "
            "numbers, "
            "IDs and their steps are kept. Continue?");
  EXPECT_EQ(app.Doc().OptionImage[0x39], 1);  // the description's default
  EXPECT_EQ(customer->SnEdit()->text(), "0000000000000674");
  EXPECT_EQ(customer->SnStepEdit()->text(), "1234");
  EXPECT_EQ(customer->IdEdit()->text(), "0000000000000021");
  EXPECT_EQ(customer->IdStepEdit()->text(), "2");
  EXPECT_EQ(app.profile().GetInt("QZ52R710T4", "SnStep", -1), 1234);

  Panel().Task(0)->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Panel().Task(0)->SuccessText()->text(), "1") << Log(0).toStdString();
  const std::vector<std::uint8_t> option = Chip(0).Option;
  EXPECT_EQ(option.at(0x00), 0x74);
  EXPECT_EQ(option.at(0x01), 0x06);
  EXPECT_EQ(option.at(0x08), 0x21);
  EXPECT_EQ(option.at(0x39), 1);
  ASSERT_TRUE(WaitUntil([customer] { return customer->SnEdit()->text() == "0000000000000B46"; }))
      << customer->SnEdit()->text().toStdString();  // 0x674 + 1234
}

// The totals: a batch counts from the start that found every task idle,
// the day keeps counting; a Clear of a row's counters takes nothing back.
TEST_F(WorkTasksTest, TotalsCountTheBatchAndTheDay) {
  StartWithChips(2, "MAX_WORK=2\nLANGID=1033\n");
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().DayTotals().Programmed() == 2; }));
  EXPECT_EQ(Panel().BatchTotals().Passed, 2u);
  Panel().Task(0)->ClearButton()->click();

  // A failing cycle: the chip is programmed and fails its verify (a chip
  // that is not the model selected would count in no totals).
  FailTheNextChipsVerify();
  CWorkDlg* row = Panel().Task(0);
  row->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().DayTotals().Programmed() == 3; }))
      << Panel().TotalsText()->text().toStdString() << "\n"
      << row->StatusField()->text().toStdString() << "\n"
      << Log(0).toStdString();

  EXPECT_EQ(Panel().BatchTotals().Passed, 0u);
  EXPECT_EQ(Panel().BatchTotals().Failed, 1u);
  EXPECT_EQ(Panel().DayTotals().Passed, 2u);
  EXPECT_EQ(Panel().DayTotals().Failed, 1u);
  EXPECT_EQ(Panel().TotalsText()->text(),
            "Batch: programmed 1  passed 0  failed 1  yield 0.0%\n"
            "Today: programmed 3  passed 2  failed 1  yield 66.7%");
}

// The day's totals are the station's: a restart (here a new application on
// the same profile) goes on with them, and chips another instance on the
// profile programmed meanwhile are added in.
TEST_F(WorkTasksTest, DayTotalsSurviveARestartAndAddUpOverInstances) {
  StartWithChips(2, "MAX_WORK=2\nLANGID=1033\n");
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().DayTotals().Programmed() == 2; }));
  FailTheNextChipsVerify();
  Panel().Task(0)->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().DayTotals().Programmed() == 3; }));

  StartAgainWithChips(2);
  EXPECT_EQ(Panel().DayTotals().Passed, 2u);
  EXPECT_EQ(Panel().DayTotals().Failed, 1u);
  EXPECT_EQ(Panel().BatchTotals().Programmed(), 0u);
  EXPECT_EQ(Panel().TotalsText()->text(),
            "Batch: programmed 0  passed 0  failed 0  yield -\n"
            "Today: programmed 3  passed 2  failed 1  yield 66.7%");

  // Another instance has passed eight chips since.
  ASSERT_TRUE(app_->profile().WriteInt("Totals", "Passed", 10));
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().BatchTotals().Programmed() == 2; }));
  const CWorkFormView::Totals batch = Panel().BatchTotals();
  EXPECT_EQ(Panel().DayTotals().Passed, 10 + batch.Passed);
  EXPECT_EQ(Panel().DayTotals().Failed, 1 + batch.Failed);
  EXPECT_EQ(app_->profile().GetInt("Totals", "Passed", -1), 10 + batch.Passed);
  EXPECT_EQ(app_->profile().GetInt("Totals", "Failed", -1), 1 + batch.Failed);
  EXPECT_EQ(app_->profile().GetString("Totals", "Date", ""),
            QDate::currentDate().toString(Qt::ISODate).toStdString());
}

// What the profile holds for another day (or nothing readable) is not
// today's: the day starts from zero, and the first chip stores today.
TEST_F(WorkTasksTest, StoredTotalsOfAnotherDayStartANewDay) {
  const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
  const std::string tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate).toStdString();
  struct Case {
    std::string totals;
    unsigned passed, failed;
  } cases[] = {
      {"Date=" + today + "\nPassed=7\nFailed=3\n", 7, 3},
      {"Date=2020-01-01\nPassed=7\nFailed=3\n", 0, 0},
      {"Date=" + tomorrow + "\nPassed=7\nFailed=3\n", 0, 0},  // the clock was put back
      {"Passed=7\nFailed=3\n", 0, 0},
      {"Date=" + today + "\nPassed=-4\nFailed=3 chips\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totals);
    StartWithChips(0, "LANGID=1033\n[Totals]\n" + c.totals);
    EXPECT_EQ(Panel().DayTotals().Passed, c.passed);
    EXPECT_EQ(Panel().DayTotals().Failed, c.failed);
  }

  StartWithChips(1, "LANGID=1033\n[Totals]\nDate=2020-01-01\nPassed=7\nFailed=3\n");
  LoadSample();
  Panel().Task(0)->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().DayTotals().Programmed() == 1; }));
  EXPECT_EQ(Panel().DayTotals().Passed, 1u) << Log(0).toStdString();
  Profile stored;
  EXPECT_EQ(stored.GetString("Totals", "Date", ""), today);
  EXPECT_EQ(stored.GetInt("Totals", "Passed", -1), 1);
  EXPECT_EQ(stored.GetInt("Totals", "Failed", -1), 0);
}

// A profile that cannot be written stops no chip for the totals' sake (the
// serial numbers come from a series kept elsewhere here, as on a line with
// its database): the record gets its lines, the day counts on in memory,
// and what it counted reaches the profile with the first write that
// succeeds again.
TEST_F(WorkTasksTest, AnUnwritableProfileKeepsTheDayInMemory) {
  const std::string record = Path("record.csv");
  StartWithChips(2, "MAX_WORK=2\nLANGID=1033\nRecordFile=" + record + "\n");
  LoadSample();
  std::string error;
  auto series = OpenProfileSeriesStore(Path("series.ini"), error);
  ASSERT_TRUE(series) << error;
  for (unsigned i = 0; i < 2; ++i) Panel().CoreTask(i)->SetSerialSource(series.get());
  const std::string profile = Path("profile.ini");
  ASSERT_EQ(::chmod(profile.c_str(), 0444), 0);
  const std::string before = ReadFile(profile);

  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().DayTotals().Programmed() == 2; }));
  EXPECT_EQ(Panel().DayTotals().Passed, 2u) << Log(0).toStdString();
  EXPECT_EQ(ReadFile(profile), before);
  const std::string lines = ReadFile(record);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;  // header + one per chip

  ASSERT_EQ(::chmod(profile.c_str(), 0644), 0);
  Panel().Task(0)->DownloadButton()->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitUntil([this] { return Panel().DayTotals().Programmed() == 3; }));
  EXPECT_EQ(app_->profile().GetInt("Totals", "Passed", -1), 3);
  app_.reset();  // the tasks go before their series
}

// A serial number, ID and step typed into the customer form reach the next
// chips, without a project save in between.
TEST_F(WorkTasksTest, TypedSerialNumbersReachTheNextChips) {
  const std::string record = Path("record.csv");
  CQZISPApp& app = StartWithChips(2, "MAX_WORK=2\nOPTION=1\nRecordFile=" + record + "\n");
  LoadSample();
  auto* customer = static_cast<CCustomerFormView*>(app.Views().View(ViewRole::CustomerForm));
  auto type = [](QLineEdit* edit, const char* text) {
    edit->clear();
    QTest::keyClicks(edit, text);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(edit, &out);
  };
  type(customer->SnStepEdit(), "2");
  type(customer->SnEdit(), "1a2");
  type(customer->IdEdit(), "77");
  ASSERT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();

  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  const std::string lines = ReadFile(record);
  EXPECT_NE(lines.find("00000000000001A2"), std::string::npos) << lines;
  EXPECT_NE(lines.find("00000000000001A4"), std::string::npos) << lines;
  EXPECT_NE(lines.find("0000000000000077"), std::string::npos) << lines;
  EXPECT_EQ(customer->SnEdit()->text(), "00000000000001A6");
}

// A line database that accepts connections and never answers: the window is
// up while it is still being reached and says so, and closing it does not
// wait for the server.
TEST_F(WorkTasksTest, TheWindowComesUpWhileTheLineDatabaseDoesNotAnswer) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &length), 0);
  const std::string url =
      "postgresql://qzisp:pw@127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/qzisp";
  StartWithChips(1, "LANGID=1033\n[Line]\nDatabase=" + url + "\nSeries=s\n");
  // Reaching the server takes up to 10 s: a window that had waited for it
  // would show the failure by now, not the attempt.
  EXPECT_TRUE(Panel().Connecting());
  const auto* state = Panel().findChild<QLabel*>(QStringLiteral("LineState"));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->text(), QStringLiteral("Connecting to the line database…"));
  QElapsedTimer closing;
  closing.start();
  app_.reset();
  RecordProperty("ms_to_close_while_connecting", std::to_string(closing.elapsed()));
  ::close(silent);
}

}  // namespace
}  // namespace qzisp::gui::test
