// The station as the floor uses it: the socket view over forty simulated
// chips in a window the size of a small screen, a failed chip's tile and
// alarm, "Stop all" by Esc, and the window coming back as it was left.
#include <QAction>
#include <QDate>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

#include "core/common/profile.h"
#include "core/work/line_database.h"
#include "core/work/programming_task.h"
#include "gui/app/main_frame.h"
#include "gui/app/simulated_chips.h"
#include "gui/views/color_static.h"
#include "sim/sim_chip.h"
#include "gui/work/socket_view.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"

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
  CQZISPApp& StartWithChips(int chips, const std::string& settings) {
    app_.reset();
    WriteFile(dir_ + "profile.ini", "[Settings]\nMCU=QZ52R710T4\n" + settings);
    return StartAgain(chips);
  }

  // A new instance on the profile as it is now (a restart).
  CQZISPApp& StartAgain(int chips) {
    app_.reset();
    AppHooks hooks;
    hooks.restart = [] {};
    hooks.openUrl = [](const QUrl&) { return true; };
    hooks.askTaskCount = [](std::uint32_t, QWidget*) { return std::optional<unsigned>(); };
    hooks.prompt = &prompt_;
    app_ = std::make_unique<CQZISPApp>(hooks);
    app_->SetSimulatedChips(chips);
    EXPECT_TRUE(app_->InitInstance(false));
    EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();
    return *app_;
  }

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
  for (const QWidget* w : {static_cast<QWidget*>(view.StartButton()),
                           static_cast<QWidget*>(view.StopButton()),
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

  StartAgain(0);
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

}  // namespace
}  // namespace qzisp::gui::test
