// The station as the floor uses it: the socket view over forty simulated
// chips in a window the size of a small screen, a failed chip's tile and
// alarm, "Stop all" by Esc, and the window coming back as it was left.
#include <QAction>
#include <QApplication>
#include <QAudioDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/common/profile.h"
#include "core/work/line_database.h"
#include "core/work/programming_task.h"
#include "core/work/serial_source.h"
#include "gui/app/main_frame.h"
#include "gui/app/simulated_chips.h"
#include "gui/app/station_lock.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/set_form_view.h"
#include "gui/views/color_static.h"
#include "gui/views/log_edit_view.h"
#include "gui/views/log_search.h"
#include "gui/work/scan_input.h"
#include "gui/work/socket_view.h"
#include "gui/work/station_sound.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"
#include "sim/sim_chip.h"

namespace qzisp::gui::test {
namespace {

TEST(WindowPlacementTest, TheFirstStartFitsTheScreen) {
  struct Case {
    QRect screen, available;
    QRect geometry;
    bool maximised;
  } cases[] = {
      // Small screens: the window takes all there is.
      {{0, 0, 1024, 600}, {0, 0, 1024, 570}, {0, 0, 1024, 570}, true},
      {{0, 0, 1366, 768}, {0, 27, 1366, 741}, {0, 27, 1366, 741}, true},
      // Larger ones: the usual size, centred, cut to what the frame leaves.
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {310, 120, 1300, 800}, false},
      {{0, 0, 1600, 800}, {0, 0, 1600, 770}, {150, 20, 1300, 730}, false},
      // A second screen to the right.
      {{1920, 0, 1920, 1200}, {1920, 0, 1920, 1200}, {2230, 200, 1300, 800}, false},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = FirstPlacement(c.screen, c.available);
    EXPECT_EQ(p.Geometry, c.geometry) << c.screen.width() << "x" << c.screen.height();
    EXPECT_EQ(p.Maximised, c.maximised) << c.screen.width() << "x" << c.screen.height();
  }
}

class StationTest : public GuiTest {
 protected:
  CMainFrame& Frame() { return *app_->MainFrame(); }
  CWorkFormView& Panel() { return *app_->Views().WorkPanel(); }
  SocketView& Sockets() { return *static_cast<SocketView*>(Frame().SocketViewWidget()); }

  void LoadSample() {
    WriteFile(Path("fw.hex"), kSampleHex);
    ASSERT_TRUE(app_->Doc().OpenImageFile(Path("fw.hex")));
  }

  // The sounds the view would have made.
  void RecordSounds() {
    Sockets().play = [this](SocketView::Sound s) { sounds_.push_back(s); };
  }

  bool WaitIdle() {
    return WaitUntil([this] { return !Panel().AnyBusy() && !Panel().AnyRowRunning(); });
  }

  void ShowSockets(QSize size) {
    Frame().resize(size);
    Frame().Command(kCmdSocketView)->trigger();
    Frame().show();
    Settle();
    Sockets().Refresh();
  }

  std::vector<SocketView::Sound> sounds_;
};

// A maximised window on a 1366 x 768 screen, less its title bar and a
// panel: every one of forty tiles whole inside the window, none over
// another, the word large enough for two metres, and the totals, Start and
// Stop in view above them.
TEST_F(StationTest, FortySocketsFitA1366x768Screen) {
  StartWithChips(40, "MAX_WORK=40\nLANGID=2052\n");
  ShowSockets(QSize(1366, 700));
  SocketView& view = Sockets();
  ASSERT_TRUE(view.isVisible());
  ASSERT_EQ(view.TileCount(), 40u);

  const QRect window = Frame().rect();
  auto inWindow = [&](const QWidget* w) {
    return QRect(w->mapTo(&Frame(), QPoint(0, 0)), w->size());
  };
  for (const QWidget* w :
       {static_cast<QWidget*>(view.StartButton()), static_cast<QWidget*>(view.StopButton()),
        static_cast<QWidget*>(view.TotalsText())}) {
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(window.contains(inWindow(w))) << w->metaObject()->className();
  }
  std::vector<QRect> tiles;
  for (unsigned i = 0; i < 40; ++i) {
    const SocketTile* tile = view.Tile(i);
    ASSERT_TRUE(tile->isVisible()) << i;
    const QRect r = inWindow(tile);
    EXPECT_TRUE(window.contains(r)) << i;
    for (const QRect& other : tiles) EXPECT_FALSE(r.intersects(other)) << i;
    tiles.push_back(r);
    // About 1 cm on an ordinary screen, what reads from two metres.
    EXPECT_GE(tile->WordPixelHeight(), 36) << i;
    EXPECT_EQ(tile->State().State, TileState::Kind::Idle) << i;
  }
  EXPECT_TRUE(view.TotalsText()->text().startsWith(QStringLiteral("本批")));

  // A batch from the view's own Start: each tile ends in its pass, with the
  // port it programmed through.
  RecordSounds();
  LoadSample();
  view.StartButton()->click();
  ASSERT_TRUE(WaitIdle());
  view.Refresh();
  for (unsigned i = 0; i < 40; ++i) {
    const SocketTile* tile = view.Tile(i);
    EXPECT_EQ(tile->State().State, TileState::Kind::Passed)
        << i << ": " << Panel().CoreTask(i)->LastMessage();
    EXPECT_EQ(tile->Word(), QStringLiteral("通过"));
    EXPECT_EQ(tile->State().Port, QString::asprintf("COM%u", app_->Simulator()->Numbers().at(i)));
  }
  EXPECT_EQ(sounds_, std::vector<SocketView::Sound>{SocketView::Sound::AllPassed});
}

// The chip in socket 1 answers as another model: its tile turns red, says
// so and flashes, the alarm sounds once for it, and the batch that ends
// with a failure gives no all-pass signal. With the alarm switched off
// (kept in the profile) the same batch is silent.
TEST_F(StationTest, AFailedChipFlashesItsTileAndSoundsTheAlarm) {
  for (const bool alarm : {true, false}) {
    SCOPED_TRACE(alarm ? "alarm on" : "alarm off");
    sounds_.clear();
    StartWithChips(3, "MAX_WORK=3\nLANGID=1033\n");
    ShowSockets(QSize(1024, 600));
    RecordSounds();
    Sockets().AlarmBox()->setChecked(alarm);
    EXPECT_EQ(Sockets().AlarmOn(), alarm);
    app_->Simulator()->Fleet().At(1).WithChip([](sim::SimChip& chip) {
      sim::Faults wrong;
      wrong.WrongModel = true;
      chip.SetFaults(wrong);
    });
    LoadSample();
    Sockets().StartButton()->click();
    ASSERT_TRUE(WaitIdle());
    Sockets().Refresh();

    const SocketTile* failed = Sockets().Tile(1);
    EXPECT_EQ(failed->State().State, TileState::Kind::Failed);
    EXPECT_EQ(failed->Word(), QStringLiteral("FAIL"));
    EXPECT_TRUE(failed->Flashing());
    EXPECT_EQ(failed->State().Detail, Panel().Task(1)->StatusField()->text());
    for (unsigned i : {0u, 2u}) {
      EXPECT_EQ(Sockets().Tile(i)->State().State, TileState::Kind::Passed) << i;
      EXPECT_FALSE(Sockets().Tile(i)->Flashing()) << i;
    }
    const std::vector<SocketView::Sound> expected =
        alarm ? std::vector<SocketView::Sound>{SocketView::Sound::Failure}
              : std::vector<SocketView::Sound>{};
    EXPECT_EQ(sounds_, expected);
    // The failed tile stops flashing in time but stays red.
    ASSERT_TRUE(WaitUntil([&] { return !failed->Flashing(); }));
    EXPECT_EQ(failed->Background(), kStatusFailure);
  }
}

// The signals as they are played: a failed batch asks for the alarm tone, a
// batch that passed whole for the pass tone, the two tones differ and are
// short. A station without an audio output rings the bell instead and says
// so once, in the status bar; a default output, whatever this
// machine has, plays or falls back without an error.
TEST_F(StationTest, TonesAskedForByTheBatchAndTheBellWithoutAudio) {
  const QByteArray alarm = StationSound::Samples(StationSound::Tone::Alarm);
  const QByteArray pass = StationSound::Samples(StationSound::Tone::Pass);
  EXPECT_NE(alarm, pass);
  for (const QByteArray& samples : {alarm, pass}) {
    const double seconds = samples.size() / 2.0 / StationSound::kSampleRate;
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 1.0);
  }

  StartWithChips(2, "MAX_WORK=2\nLANGID=1033\n");
  ShowSockets(QSize(1024, 600));
  auto* silent = new StationSound(QAudioDevice(), 1033);
  Sockets().SetSound(silent);
  std::vector<std::pair<StationSound::Tone, StationSound::Way>> played;
  QObject::connect(
      silent, &StationSound::played,
      [&played](StationSound::Tone t, StationSound::Way w) { played.emplace_back(t, w); });
  LoadSample();
  auto batch = [this](bool wrongModel) {
    app_->Simulator()->Fleet().At(1).WithChip([wrongModel](sim::SimChip& chip) {
      sim::Faults faults;
      faults.WrongModel = wrongModel;
      chip.SetFaults(faults);
    });
    Sockets().StartButton()->click();
    ASSERT_TRUE(WaitIdle());
  };
  int notes = 0;
  const auto toLog = Sockets().soundNote;
  Sockets().soundNote = [&notes, toLog](const QString& text) {
    ++notes;
    toLog(text);
  };
  batch(true);
  EXPECT_EQ(Frame().MessagePane()->text(),
            QStringLiteral("The alarm uses the system bell: no audio output device"));
  batch(false);
  EXPECT_EQ(notes, 1);
  using P = std::pair<StationSound::Tone, StationSound::Way>;
  EXPECT_EQ(played, (std::vector<P>{{StationSound::Tone::Alarm, StationSound::Way::Bell},
                                    {StationSound::Tone::Pass, StationSound::Way::Bell}}));
  EXPECT_TRUE(silent->UsesBell());

  StationSound usual(1033);
  int told = 0;
  usual.note = [&told](const QString&) { ++told; };
  const StationSound::Way way = usual.Play(StationSound::Tone::Pass);
  usual.Play(StationSound::Tone::Alarm);
  EXPECT_EQ(told, way == StationSound::Way::Bell ? 1 : 0);
  Settle();
}

// Three sockets in repeat mode, each waiting 30 s before its next chip: one
// Esc ends them all, as it is the "Stop all" of the Operation menu in
// either language.
TEST_F(StationTest, EscStopsEveryRunningRow) {
  StartWithChips(3, "MAX_WORK=3\nLANGID=2052\n");
  EXPECT_EQ(Frame().Command(kCmdStopAll)->text(), QStringLiteral("全部停止"));
  EXPECT_EQ(Frame().Command(kCmdStopAll)->shortcut(), QKeySequence(Qt::Key_Escape));
  LoadSample();
  app_->Doc().Production.ReDL = 1;
  app_->Doc().Production.ReDLTime = 30;
  Frame().show();
  Frame().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));

  Panel().DownloadAll();
  // Each row has passed its first chip and waits for the next one.
  ASSERT_TRUE(WaitUntil([this] {
    for (unsigned i = 0; i < 3; ++i)
      if (Panel().CoreTask(i)->SuccessCount() < 1) return false;
    return true;
  }));
  ASSERT_TRUE(Panel().AnyRowRunning());
  QTest::keyClick(&Frame(), Qt::Key_Escape);
  ASSERT_TRUE(WaitIdle());
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_FALSE(Panel().Task(i)->ShowsRunning()) << i;
    EXPECT_EQ(Panel().CoreTask(i)->SuccessCount(), 1u) << i;
  }

  StartWithChips(1, "LANGID=1033\n");
  EXPECT_EQ(Frame().Command(kCmdStopAll)->text(), QStringLiteral("Stop all"));
  EXPECT_EQ(Frame().Command(kCmdStopAll)->shortcut(), QKeySequence(Qt::Key_Escape));
}

// Size, position and view are the profile's: a restart comes back as the
// window was left.
TEST_F(StationTest, ARestartComesBackAsTheWindowWasLeft) {
  StartWithChips(0, "LANGID=2052\n");
  EXPECT_FALSE(Frame().SocketViewShown());
  Frame().show();
  Frame().setGeometry(40, 50, 1100, 650);
  Frame().Command(kCmdSocketView)->trigger();
  Settle();
  const QRect left = Frame().geometry();
  Frame().close();
  Settle();

  StartAgainWithChips(0);
  EXPECT_EQ(Frame().geometry(), left);
  EXPECT_TRUE(Frame().SocketViewShown());
  EXPECT_TRUE(Frame().Command(kCmdSocketView)->isChecked());
}

// A kept log file says at each batch which program, station, model and
// image its lines belong to, and every line carries its date: a file kept
// over many days still tells when each line was written.
TEST_F(StationTest, KeptLogFilesDateEveryLineAndNameTheBatch) {
  StartWithChips(1, "LANGID=1033\nLogFolder=" + Path("logs") + "\n");
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());

  std::ifstream in(Path("logs/LOG0.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 4u);
  const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString() + " ";
  int headers = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(today, 0), 0u) << line;
    if (line.find(" ==== QZ-ISP ") == std::string::npos) continue;
    ++headers;
    EXPECT_NE(line.find(", station " + HostName() + ","), std::string::npos) << line;
    EXPECT_NE(line.find(", model QZ52R710T4,"), std::string::npos) << line;
    EXPECT_NE(line.find(", image " + Path("fw.hex")), std::string::npos) << line;
  }
  EXPECT_EQ(headers, 2);
  EXPECT_NE(lines.front().find(" ==== QZ-ISP "), std::string::npos) << lines.front();
}

// A store that cannot be opened: the row's state says the program's own
// sentence, and the log has the store's own text on the line after it, not
// run into the sentence.
TEST_F(StationTest, AStoreErrorFollowsTheSentenceOnItsOwnLine) {
  // A directory where the series store's file should be.
  std::filesystem::create_directories(Path("store"));
  StartWithChips(1, "OPTION=1\n[Series]\nStore=" + Path("store") + "\n");
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());

  const QString sentence = QStringLiteral("无法打开序列号存储，停止烧录：");
  EXPECT_EQ(Panel().Task(0)->StatusField()->text(), sentence);
  const QStringList log = app_->Views().LogView(0)->toPlainText().split(u'\n');
  const auto at = std::find_if(log.begin(), log.end(),
                               [&](const QString& line) { return line.endsWith(sentence); });
  ASSERT_NE(at, log.end()) << app_->Views().LogView(0)->toPlainText().toStdString();
  ASSERT_NE(at + 1, log.end());
  EXPECT_TRUE(at[1].startsWith(QStringLiteral("      "))) << at[1].toStdString();
  EXPECT_TRUE(at[1].contains(QString::fromStdString(Path("store")))) << at[1].toStdString();
}

// The totals count chips that reached programming: a socket whose chip
// answers as another model fails (its row counts it, the alarm sounds) but
// programmed nothing; a chip that fails its verify was programmed and
// failed.
TEST_F(StationTest, TotalsCountOnlyChipsThatReachedProgramming) {
  StartWithChips(3, "MAX_WORK=3\nLANGID=1033\nVerify=1\n");
  auto give = [this](std::size_t chip, const sim::Faults& faults) {
    app_->Simulator()->Fleet().At(chip).WithChip([&](sim::SimChip& c) { c.SetFaults(faults); });
  };
  sim::Faults wrongModel, badCell;
  wrongModel.WrongModel = true;
  badCell.BadCells = {0x100};
  give(1, wrongModel);
  give(2, badCell);
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());

  EXPECT_EQ(Panel().Task(1)->FailureText()->text(), "1");
  EXPECT_EQ(Panel().Task(2)->FailureText()->text(), "1");
  EXPECT_EQ(Panel().CoreTask(1)->UnprogrammedCount(), 1u);
  EXPECT_EQ(Panel().CoreTask(2)->UnprogrammedCount(), 0u);
  EXPECT_EQ(Panel().BatchTotals().Passed, 1u);
  EXPECT_EQ(Panel().BatchTotals().Failed, 1u);
  EXPECT_EQ(Panel().DayTotals().Programmed(), 2u);
  EXPECT_TRUE(Panel().TotalsText()->text().startsWith("Batch: programmed 2  passed 1  failed 1"))
      << Panel().TotalsText()->text().toStdString();
}

// Repeat mode with serial numbers: the chip just programmed stays in the
// socket and is looked at again and again, never programmed a second time
// nor counted; the row asks for it to be removed. Another (blank) chip in
// the socket is programmed with the next number.
TEST_F(StationTest, RepeatModeDoesNotReprogramAChipThatHoldsItsNumber) {
  StartWithChips(1, "OPTION=1\n");
  LoadSample();
  // A series: numbers step by one (a step of 0 is one fixed number).
  auto* customer = static_cast<CCustomerFormView*>(app_->Views().View(ViewRole::CustomerForm));
  customer->SnStepEdit()->clear();
  QTest::keyClicks(customer->SnStepEdit(), "1");
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(customer->SnStepEdit(), &out);
  app_->Doc().Production.ReDL = 1;
  app_->Doc().Production.ReDLTime = 0;
  ProgrammingTask& task = *Panel().CoreTask(0);
  Panel().DownloadAll();
  ASSERT_TRUE(WaitUntil([&] { return task.AlreadyProgrammedCount() >= 2; }))
      << task.SuccessCount() << " passed, " << task.FailureCount() << " failed\n"
      << app_->Views().LogView(0)->toPlainText().right(1500).toStdString();
  EXPECT_EQ(task.SuccessCount(), 1u);
  EXPECT_EQ(task.FailureCount(), 0u);
  EXPECT_EQ(task.LastMessage(), "已烧写：请取出芯片");
  const std::vector<std::uint8_t> first = app_->Simulator()->Fleet().At(0).Memory().Option;

  // The chip taken out: an empty socket, no answer, is not a failed chip.
  sim::Faults empty;
  empty.SilentAfterSync = true;
  app_->Simulator()->Fleet().At(0).WithChip([&](sim::SimChip& c) { c.SetFaults(empty); });
  ASSERT_TRUE(WaitUntil([&] { return task.LastMessage() == "等待下一颗芯片…"; }))
      << task.LastMessage();
  EXPECT_EQ(task.FailureCount(), 0u);

  // Another chip: blank code and option area.
  app_->Simulator()->Fleet().At(0).WithChip([](sim::SimChip& c) {
    c.SetFaults({});
    std::fill(c.Memory().Code.begin(), c.Memory().Code.end(), 0xFF);
    std::fill(c.Memory().Option.begin(), c.Memory().Option.end(), 0xFF);
  });
  ASSERT_TRUE(WaitUntil([&] { return task.SuccessCount() == 2; })) << task.LastMessage();
  const unsigned seen = task.AlreadyProgrammedCount();
  ASSERT_TRUE(WaitUntil([&] { return task.AlreadyProgrammedCount() > seen; }));
  Panel().StopRunning();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(task.SuccessCount(), 2u);
  EXPECT_EQ(task.FailureCount(), 0u);

  const std::vector<std::uint8_t> second = app_->Simulator()->Fleet().At(0).Memory().Option;
  ASSERT_GE(first.size(), 16u);
  ASSERT_GE(second.size(), 16u);
  EXPECT_EQ(SerialValue(second.data()), SerialValue(first.data()) + 1);
  // The rest of what was written is the same image's.
  EXPECT_TRUE(std::equal(first.begin() + 16, first.end(), second.begin() + 16));
}

// A log read as cycles: each begins with the task's "run" line; it passed
// when it holds the success line, and failed when it ended without it. The
// last cycle of a running task has no result yet.
TEST(LogSearchTest, LogsAreSearchedByTextResultAndTask) {
  const QString a = QStringLiteral(
      "10:00:00 <--> 运行中\r\n10:00:01 <--> 握手成功.\r\n10:00:02 <--> 下载成功\r\n"
      "10:01:00 <--> 运行中\r\n10:01:01 <--> 握手失败\r\n"
      "10:02:00 <--> run\r\n10:02:01 <--> Download successful\r\n");
  const QString b = QStringLiteral("10:00:00 <--> 运行中\r\n10:00:01 <--> 握手成功.\r\n");
  const std::vector<SearchedLog> logs = {{"LOG0 COM3", a, false}, {"LOG1 COM4", b, true}};
  struct Case {
    LogFilter filter;
    QStringList lines;
  } cases[] = {
      {{"握手", LogFilter::Result::Any, -1},
       {"LOG0 COM3: 10:00:01 <--> 握手成功.", "LOG0 COM3: 10:01:01 <--> 握手失败",
        "LOG1 COM4: 10:00:01 <--> 握手成功."}},
      {{"", LogFilter::Result::Failed, -1},
       {"LOG0 COM3: 10:01:00 <--> 运行中", "LOG0 COM3: 10:01:01 <--> 握手失败"}},
      {{"DOWNLOAD", LogFilter::Result::Passed, 0},
       {"LOG0 COM3: 10:02:01 <--> Download successful"}},
      // The running cycle is neither passed nor failed yet.
      {{"", LogFilter::Result::Passed, 1}, {}},
      {{"", LogFilter::Result::Failed, 1}, {}},
      {{"握手成功", LogFilter::Result::Any, 1}, {"LOG1 COM4: 10:00:01 <--> 握手成功."}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchLogs(logs, c.filter), c.lines)
        << c.filter.Text.toStdString() << " " << static_cast<int>(c.filter.Outcome) << " "
        << c.filter.Task;
}

// The search window over a batch in which socket 1's chip answered as
// another model: its failed cycle is found by result and by text, and the
// task list names each log with its port.
TEST_F(StationTest, TheSearchWindowFindsTheFailedCycle) {
  StartWithChips(2, "MAX_WORK=2\nLANGID=2052\n");
  app_->Simulator()->Fleet().At(1).WithChip([](sim::SimChip& c) {
    sim::Faults wrong;
    wrong.WrongModel = true;
    c.SetFaults(wrong);
  });
  LoadSample();
  Panel().DownloadAll();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Frame().Command(kCmdSearchLogs)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
  Frame().Command(kCmdSearchLogs)->trigger();
  auto* search = static_cast<LogSearch*>(Frame().LogSearchWindow());
  ASSERT_NE(search, nullptr);
  ASSERT_EQ(search->TaskList()->count(), 3);
  EXPECT_EQ(search->TaskList()->itemText(2),
            QString::asprintf("LOG1 COM%u", app_->Simulator()->Numbers().at(1)));

  search->ResultList()->setCurrentIndex(2);  // failed
  const QStringList failed = search->Results()->toPlainText().split(u'\n');
  ASSERT_FALSE(failed.isEmpty());
  for (const QString& line : failed) EXPECT_TRUE(line.startsWith("LOG1 ")) << line.toStdString();

  search->ResultList()->setCurrentIndex(0);
  search->TextEdit()->setText(QStringLiteral("下载成功"));
  const QStringList passed = search->Results()->toPlainText().split(u'\n');
  ASSERT_EQ(passed.size(), 1);
  EXPECT_TRUE(passed.front().startsWith("LOG0 ")) << passed.front().toStdString();
}

TEST(AdminPasswordTest, OnlyTheHashIsKeptAndOnlyThePasswordMatchesIt) {
  const std::optional<std::string> hash = HashAdminPassword("机房 secret");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
  EXPECT_EQ(hash->find("secret"), std::string::npos);
  EXPECT_NE(*HashAdminPassword("机房 secret"), *hash);  // salted
  EXPECT_TRUE(AdminPasswordMatches(*hash, "机房 secret"));
  for (const char* wrong : {"", "机房 Secret", "机房 secret ", "secret"})
    EXPECT_FALSE(AdminPasswordMatches(*hash, wrong)) << wrong;
  // A stored value that is no hash (a hand edit) matches nothing.
  for (const std::string& stored :
       {std::string(), std::string("机房 secret"), std::string(400, 'x'), hash->substr(0, 20)})
    EXPECT_FALSE(AdminPasswordMatches(stored, "机房 secret")) << stored;
}

// Operator mode: with a password set and the station locked, a click or a
// key on each guarded control asks for the password and goes nowhere; a
// wrong one is refused, the right one opens every guarded control until
// the station is locked again. Starting needs no password.
TEST_F(StationTest, OperatorModeRefusesEachLockedFormUntilThePassword) {
  StartWithChips(0, "MAX_WORK=2\nLANGID=1033\n");
  Frame().show();
  StationLock& lock = Frame().Lock();
  int asked = 0;
  std::optional<std::string> answer;
  std::vector<QString> told;
  lock.askPassword = [&](const QString&) {
    ++asked;
    return answer;
  };
  lock.tell = [&](const QString& text) { told.push_back(text); };
  auto* settings = static_cast<CSetFormView*>(app_->Views().View(ViewRole::SettingsForm));
  QCheckBox* option = settings->Box(set_form::kIdOption);
  ASSERT_NE(option, nullptr);
  ASSERT_TRUE(lock.Guarded().size() >= 15u);

  // No password: nothing is guarded.
  EXPECT_EQ(Frame().LockPane()->text(), "");
  QTest::mouseClick(option, Qt::LeftButton);
  EXPECT_EQ(asked, 0);
  QTest::mouseClick(option, Qt::LeftButton);

  answer = "line 7";
  Frame().OnAdminPassword();
  const std::string stored =
      Profile(Path("profile.ini")).GetString("Settings", "AdminPassword", "");
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_TRUE(lock.Open());
  EXPECT_EQ(Frame().LockPane()->text(), "Administrator");
  Frame().Command(kCmdLock)->trigger();
  EXPECT_FALSE(lock.Open());
  EXPECT_EQ(Frame().LockPane()->text(), "Operator mode");

  asked = 0;
  answer = "line 8";
  for (const QPointer<QWidget>& w : lock.Guarded()) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::keyClick(w, Qt::Key_Down);
  }
  EXPECT_EQ(asked, static_cast<int>(2 * lock.Guarded().size()));
  EXPECT_EQ(told.size(), 2 * lock.Guarded().size());
  EXPECT_FALSE(lock.Open());
  const bool before = option->isChecked();
  QTest::mouseClick(option, Qt::LeftButton);
  EXPECT_EQ(option->isChecked(), before);

  // Starting is an operator's: no question.
  asked = 0;
  Panel().DownloadAllButton()->click();
  QTest::mouseClick(Panel().DownloadAllButton(), Qt::LeftButton);
  EXPECT_EQ(asked, 0);

  // Cancel: nothing said, still locked.
  told.clear();
  answer.reset();
  QTest::mouseClick(option, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(lock.Open());

  // The right password: the click that asked is used up, the next one acts.
  answer = "line 7";
  QTest::mouseClick(option, Qt::LeftButton);
  EXPECT_TRUE(lock.Open());
  EXPECT_EQ(option->isChecked(), before);
  QTest::mouseClick(option, Qt::LeftButton);
  EXPECT_NE(option->isChecked(), before);
  EXPECT_EQ(asked, 2);

  // A restart comes back locked, with the same password.
  prompt_.messages.clear();  // "no file loaded" from the starts above
  StartAgainWithChips(0);
  StationLock& again = Frame().Lock();
  EXPECT_TRUE(again.HasPassword());
  EXPECT_FALSE(again.Open());
}

// Scan mode: a scanner types its label and Enter into whatever has the
// focus. Each label goes whole to the next socket waiting for a number,
// which starts; its chip holds exactly that number and the record has it.
// A number the series has used, one scanned for another socket, and a
// label that does not fit the pattern are refused whole; no key of a label
// reaches the focused box.
TEST_F(StationTest, ScannedLabelsGoWholeToTheNextWaitingSocket) {
  const std::string record = Path("record.csv");
  StartWithChips(3, "MAX_WORK=3\nOPTION=1\nLANGID=1033\nRecordFile=" + record +
                        "\n[Scan]\nPrefix=SN\nIgnore=-\n[QZ52R710T4]\nSnStep=1\n");
  LoadSample();
  auto* customer = static_cast<CCustomerFormView*>(app_->Views().View(ViewRole::CustomerForm));
  std::vector<QString> refused;
  Frame().Scanner().refused = [&](const QString& why) { refused.push_back(why); };
  customer->ScanModeBox()->setChecked(true);
  Frame().show();
  // The box shows the series' next number; a typed label would leave its
  // digits ("2026...") in it.
  auto untouched = [customer] { return !customer->SnEdit()->text().contains("2026"); };
  auto scan = [](QWidget* focus, const char* label) {
    QTest::keyClicks(focus, label);
    QTest::keyClick(focus, Qt::Key_Return);
  };

  // Two labels while the first socket still works: sockets 0 and 1.
  scan(customer->SnEdit(), "SN2026-0001");
  EXPECT_TRUE(Panel().CoreTask(0)->Busy());
  scan(Panel().Task(0)->PortList(), "SN2026-0002");
  EXPECT_TRUE(Panel().CoreTask(1)->Busy());
  EXPECT_TRUE(untouched()) << customer->SnEdit()->text().toStdString();
  EXPECT_TRUE(refused.empty()) << refused.front().toStdString();
  // Scanned for socket 0 and not yet programmed, or programmed: either
  // way not for a second socket.
  scan(customer->SnEdit(), "SN2026-0001");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(refused.size(), 1u);
  EXPECT_FALSE(Panel().CoreTask(2)->Busy());

  for (unsigned i : {0u, 1u}) {
    const std::vector<std::uint8_t> option = app_->Simulator()->Fleet().At(i).Memory().Option;
    ASSERT_GE(option.size(), 8u);
    EXPECT_EQ(SerialValue(option.data()), 20260001u + i) << Panel().CoreTask(i)->LastMessage();
  }
  std::ifstream in(record);
  const std::string lines{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(lines.find("00000000013524A1"), std::string::npos) << lines;  // 20260001
  EXPECT_NE(lines.find("00000000013524A2"), std::string::npos) << lines;

  // Used by the series (behind its last number), and labels that do not
  // fit: refused whole, no socket starts, no chip changes.
  const std::vector<std::uint8_t> before = app_->Simulator()->Fleet().At(0).Memory().Option;
  for (const char* label : {"SN2026-0001", "SN2026-00O3", "SN2026-0003X", "XSN2026-0003"}) {
    refused.clear();
    scan(customer->SnEdit(), label);
    EXPECT_EQ(refused.size(), 1u) << label;
    for (unsigned i = 0; i < 3; ++i) EXPECT_FALSE(Panel().CoreTask(i)->Busy()) << label << " " << i;
  }
  EXPECT_EQ(app_->Simulator()->Fleet().At(0).Memory().Option, before);
  EXPECT_TRUE(untouched()) << customer->SnEdit()->text().toStdString();

  // A label that fits goes to the first socket waiting again.
  refused.clear();
  scan(customer->SnEdit(), "SN2026-0003");
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(SerialValue(app_->Simulator()->Fleet().At(0).Memory().Option.data()), 20260003u);

  // Out of scan mode the keys are the focused box's again.
  customer->ScanModeBox()->setChecked(false);
  customer->SnEdit()->clear();
  QTest::keyClicks(customer->SnEdit(), "12");
  EXPECT_EQ(customer->SnEdit()->text(), "12");
}

// The Chinese guide speaks Chinese: outside key and file names (in
// backticks) and the names of pictures, no English phrase of three words.
TEST(GuideTest, TheChineseGuideHasNoEnglishSentences) {
  std::ifstream in(QZISP_RESOURCES "/../docs/guide-zh.md");
  ASSERT_TRUE(in) << "docs/guide-zh.md";
  const QRegularExpression code(QStringLiteral("`[^`]*`|!\\[[^\\]]*\\]\\([^)]*\\)"));
  const QRegularExpression phrase(QStringLiteral("[A-Za-z]{2,}(?:[ ,]+[A-Za-z]{2,}){2,}"));
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    QString text = QString::fromStdString(line);
    text.remove(code);
    const QRegularExpressionMatch m = phrase.match(text);
    EXPECT_FALSE(m.hasMatch()) << "line " << lineNo << ": " << m.captured().toStdString();
  }
  EXPECT_GT(lineNo, 50);
}

// Both guides show the same steps with the same pictures, in the same
// order, and each is one the build takes (scripts/guide-pictures): a
// picture named in one guide only, or never taken, would leave a step
// without its picture or stop the build.
TEST(GuideTest, BothGuidesShowEveryStepWithPicturesTheBuildTakes) {
  auto read = [](const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return QString::fromStdString(std::string{std::istreambuf_iterator<char>(in), {}});
  };
  auto pictures = [](const QString& text, const QRegularExpression& pattern) {
    QStringList names;
    for (const QRegularExpressionMatch& m : pattern.globalMatch(text)) names << m.captured(1);
    return names;
  };
  const QRegularExpression named(QStringLiteral("!\\[[^\\]]*\\]\\(([^)]*)\\)"));
  const QStringList zh = pictures(read(QZISP_RESOURCES "/../docs/guide-zh.md"), named);
  const QStringList en = pictures(read(QZISP_RESOURCES "/../docs/guide-en.md"), named);
  EXPECT_EQ(zh, en);
  const QStringList taken =
      pictures(read(QZISP_RESOURCES "/../scripts/guide-pictures"),
               QRegularExpression(QStringLiteral("\"\\$out/([a-z-]+\\.png)\"")));
  for (const char* step : {"window.png", "project.png", "batch.png", "repeat.png", "sockets.png",
                           "failure.png", "scan.png", "operator.png"})
    EXPECT_TRUE(en.contains(QString::fromUtf8(step))) << step;
  for (const QString& name : en) EXPECT_TRUE(taken.contains(name)) << name.toStdString();
}

}  // namespace
}  // namespace qzisp::gui::test
