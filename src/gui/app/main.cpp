// qzisp: the desktop program.
//
//   qzisp [--sim N [--sim-fault CHIP:FAULT]...] [--open FILE] [--download-all-after-ms MS]
//         [--scan LABEL] [--form NAME] [--log N] [--admin-prompt]
//         [--screenshot-mid-batch N | --screenshot-next-chip]
//         [--screenshot FILE | --screenshot-all DIR | --startup-time] [FILE]
//   qzisp --help | --version
//
// --sim N starts N simulated chips on pseudo-terminals and lists them as
// ports (on a throw-away copy of the profile); --sim-fault gives simulated
// chip CHIP (from 1) a fault as qzisp-sim --fault takes it (repeatable).
// --open FILE, or FILE alone, loads a firmware file as if it had been
// dropped on the window.
// --download-all-after-ms presses "Download All" that long after start-up.
// --screenshot saves a picture of the main window once it has settled (and,
// with --download-all-after-ms, once the tasks have finished) and ends the
// program (documentation and layout checks). --screenshot-all saves the
// window and, one picture each, every form as it shows in its tab and the
// password dialog into DIR.
// The pictures of the operator's guide and the README show steps of the
// work: --scan switches scan mode on and scans LABEL once the window is up
// (its socket starts, and --screenshot waits for it); --form shows one form
// in its tab, --log the log of one task; --admin-prompt takes the picture
// with the administrator password prompt that a click on a locked control
// brings up; --screenshot-mid-batch N takes it at the moment the rows
// report N chips done while others are still being programmed, then stops
// the batch, --screenshot-next-chip once every socket waits for its next
// chip in repeat mode (a batch that ends before that moment is an error: no
// picture).
// --startup-time prints the milliseconds from the start of main to the first
// shown window and ends the program (scripts/bench).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <stdlib.h>
#include <time.h>
#include <QCheckBox>

#include <cerrno>
#include <climits>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/image/qzisp_doc.h"
#include "core/work/programming_task.h"
#include "gui/app/main_frame.h"
#include "gui/app/quit_on_signals.h"
#include "gui/app/qzisp_app.h"
#include "gui/app/simulated_chips.h"
#include "gui/app/station_lock.h"
#include "gui/app/view_registry.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/password_dlg.h"
#include "gui/work/socket_view.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"
#include "sim/sim_chip.h"
#include "sim/sim_faults.h"

namespace {

constexpr const char* kUsage =
    "usage: qzisp [--sim N [--sim-fault CHIP:FAULT]...] [--open FILE]\n"
    "             [--download-all-after-ms MS] [--scan LABEL] [--form NAME] [--log N]\n"
    "             [--admin-prompt] [--screenshot-mid-batch N | --screenshot-next-chip]\n"
    "             [--screenshot FILE | --screenshot-all DIR | --startup-time] [--size WxH]\n"
    "             [FILE]\n";
// Also the source of the manual page qzisp(1).
constexpr const char* kHelp =
    "Usage: qzisp [OPTION]... [FILE]\n"
    "Programs flash microcontrollers through up to 40 programmer adapters at once:\n"
    "the desktop program with the settings, code, option and page forms, the work\n"
    "panel with one row per programming task, and a log per task.\n"
    "\n"
    "Options:\n"
    "  --sim N                  start N simulated chips (1..40) on pseudo-terminals\n"
    "                           and list them as ports, on a throw-away copy of the\n"
    "                           profile\n"
    "  --sim-fault CHIP:FAULT   give simulated chip CHIP (from 1) a fault, as\n"
    "                           qzisp-sim --fault takes it (e.g. 3:wrong-model);\n"
    "                           may be given for several chips\n"
    "  FILE, --open FILE        load a firmware or project file at start-up\n"
    "  --download-all-after-ms MS\n"
    "                           press \"Download All\" MS milliseconds after start-up\n"
    "  --screenshot FILE        save a picture of the settled window as PNG and end\n"
    "  --screenshot-all DIR     save the window, each form and the password dialog\n"
    "                           as PNG files into DIR and end\n"
    "  --scan LABEL             switch scan mode on and scan LABEL once the window\n"
    "                           shows (--screenshot waits for its socket)\n"
    "  --form NAME              show the form NAME in its tab: code, code-options,\n"
    "                           protection, customer, erase-pages or burn-pages\n"
    "  --log N                  show the log of task N (from 0)\n"
    "  --admin-prompt           take the picture with the administrator password\n"
    "                           prompt a click on a locked control brings up\n"
    "  --screenshot-mid-batch N take the picture when N chips are done and others\n"
    "                           are still being programmed, then stop the batch\n"
    "  --screenshot-next-chip   take the picture when every socket waits for its\n"
    "                           next chip (repeat mode), then stop the batch\n"
    "  --startup-time           print the milliseconds until the window shows and end\n"
    "  --batch-time             press \"Download All\" once the window shows, print\n"
    "                           the batch's milliseconds and the user-interface\n"
    "                           thread's processor time during it, and end\n"
    "  --size WxH               the window's size (1300x800 unless given)\n"
    "  -h, --help               print this text and end\n"
    "  --version                print the version and end\n"
    "\n"
    "Settings live in $XDG_CONFIG_HOME/TARVELIN/QZ-ISP.ini (~/.config/...), or in\n"
    "the file QZISP_PROFILE names. The model descriptions (MCU/*.dev), Dll/set.dll\n"
    "and the help document DOC/help.pdf are read beside the executable or from\n"
    "../share/qz-isp relative to it; QZISP_PROGRAM_DIR names another directory.\n";
constexpr int kSettleMs = 1500;
// --scan: once the window has been laid out and the ports listed.
constexpr int kScanAfterMs = 500;
// --admin-prompt: how long the prompt is given to show.
constexpr int kPromptShowMs = 300;
constexpr qint64 kScreenshotPatienceMs = 120000;

// The calling thread's processor time, user and system, in milliseconds.
double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Options {
  std::string screenshot, screenshotDir, openFile, scanLabel;
  int form = -1;  // the tab of group 2; -1: as it is
  int log = -1;   // the task whose log shows; -1: as it is
  bool adminPrompt = false;
  int midBatch = 0;  // chips done; 0: at the end
  bool nextChip = false;
  int simCount = 0;
  int downloadAfterMs = -1;
  int width = 0, height = 0;
  bool startupTime = false;
  bool batchTime = false;
  // Simulated chip (from 1) and its faults.
  std::vector<std::pair<int, qzisp::sim::Faults>> faults;
};

// The forms of tab group 2, in their tab order.
constexpr const char* kFormNames[] = {"code",     "code-options", "protection",
                                      "customer", "erase-pages",  "burn-pages"};

enum class Parsed { Run, Help, Version, Bad };

// Qt's own options, which QApplication takes out of the command line; the
// first group takes a value ("-style fusion" or "-style=fusion").
bool IsQtOption(const std::string& arg, bool& takesValue) {
  static const char* const kWithValue[] = {
      "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
      "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
      "display",     "geometry",           "name",          "title"};
  static const char* const kAlone[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
  const auto eq = name.find('=');
  const bool inlineValue = eq != std::string::npos;
  if (inlineValue) name.resize(eq);
  for (const char* q : kWithValue)
    if (name == q) return takesValue = !inlineValue, true;
  for (const char* q : kAlone)
    if (name == q && !inlineValue) return takesValue = false, true;
  return false;
}

bool ToInt(const char* text, long min, long max, int& out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

Parsed ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Parsed::Help;
    if (std::strcmp(argv[i], "--version") == 0) return Parsed::Version;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool qtValue = false;
    if (a == "--screenshot" && value) {
      o.screenshot = argv[++i];
    } else if (a == "--screenshot-all" && value) {
      o.screenshotDir = argv[++i];
    } else if (a == "--startup-time") {
      o.startupTime = true;
    } else if (a == "--batch-time") {
      o.batchTime = true;
    } else if (a == "--open" && value) {
      o.openFile = argv[++i];
    } else if (a == "--sim" && value) {
      if (!ToInt(argv[++i], 1, 40, o.simCount))
        return error = "--sim takes a number of chips from 1 to 40", Parsed::Bad;
    } else if (a == "--sim-fault" && value) {
      const std::string word = argv[++i];
      const auto colon = word.find(':');
      std::string why;
      int chip = 0;
      if (colon == std::string::npos || !ToInt(word.substr(0, colon).c_str(), 1, 40, chip))
        return error = "--sim-fault takes CHIP:FAULT, CHIP from 1 to 40", Parsed::Bad;
      // Several faults of one chip add up.
      auto it = std::find_if(o.faults.begin(), o.faults.end(),
                             [chip](const auto& f) { return f.first == chip; });
      if (it == o.faults.end()) it = o.faults.insert(o.faults.end(), {chip, {}});
      if (!qzisp::sim::ParseFault(word.substr(colon + 1), it->second, why))
        return error = "--sim-fault: " + why, Parsed::Bad;
    } else if (a == "--scan" && value) {
      o.scanLabel = argv[++i];
    } else if (a == "--form" && value) {
      const std::string name = argv[++i];
      for (int f = 0; f < static_cast<int>(std::size(kFormNames)); ++f)
        if (name == kFormNames[f]) o.form = f;
      if (o.form < 0)
        return error =
                   "--form takes code, code-options, protection, customer, erase-pages or "
                   "burn-pages",
               Parsed::Bad;
    } else if (a == "--log" && value) {
      if (!ToInt(argv[++i], 0, 39, o.log))
        return error = "--log takes a task number from 0 to 39", Parsed::Bad;
    } else if (a == "--screenshot-next-chip") {
      o.nextChip = true;
    } else if (a == "--admin-prompt") {
      o.adminPrompt = true;
    } else if (a == "--screenshot-mid-batch" && value) {
      if (!ToInt(argv[++i], 1, 39, o.midBatch))
        return error = "--screenshot-mid-batch takes a number of chips from 1 to 39", Parsed::Bad;
    } else if (a == "--size" && value) {
      const std::string wh = argv[++i];
      const auto x = wh.find('x');
      if (x == std::string::npos || !ToInt(wh.substr(0, x).c_str(), 200, 100000, o.width) ||
          !ToInt(wh.substr(x + 1).c_str(), 200, 100000, o.height))
        return error = "--size takes WIDTHxHEIGHT, at least 200x200", Parsed::Bad;
    } else if (a == "--download-all-after-ms" && value) {
      if (!ToInt(argv[++i], 0, INT_MAX, o.downloadAfterMs))
        return error = "--download-all-after-ms takes milliseconds", Parsed::Bad;
    } else if (IsQtOption(a, qtValue)) {
      if (qtValue && !value) return error = a + " needs a value", Parsed::Bad;
      if (qtValue) ++i;
    } else if ((a.empty() || a[0] != '-') && o.openFile.empty()) {
      o.openFile = a;  // the desktop's "open with" and a file dropped on the launcher
    } else {
      return error = "unknown argument \"" + a + "\"", Parsed::Bad;
    }
  }
  return Parsed::Run;
}

bool Save(const QPixmap& picture, const QString& path) {
  // Quality 0 is the strongest PNG compression.
  if (picture.toImage().convertToFormat(QImage::Format_RGB888).save(path, "PNG", 0)) return true;
  std::fprintf(stderr, "qzisp: cannot write %s\n", qPrintable(path));
  return false;
}

// The window, then each form in its tab, then the password dialog.
// A form in a scrolling frame is taken whole, also where the pane shows
// only part of it.
QPixmap WholeForm(QWidget* tab) {
  if (auto* area = qobject_cast<QScrollArea*>(tab); area && area->widget())
    return area->widget()->grab();
  return tab->grab();
}

bool SaveAllScreenshots(qzisp::gui::CMainFrame* frame, std::uint16_t langId, const QString& dir) {
  QDir().mkpath(dir);
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  bool ok = Save(frame->grab(), dir + "/window.png");
  ok = Save(WholeForm(frame->TabGroup(0)->currentWidget()), dir + "/settings.png") && ok;
  static const char* const kForms[] = {"code-options", "protection", "customer", "erase-pages",
                                       "burn-pages"};
  QTabWidget* group = frame->TabGroup(2);
  for (int i = 1; i < group->count() && i <= 5; ++i) {
    group->setCurrentIndex(i);
    settle();
    ok = Save(WholeForm(group->currentWidget()), dir + "/" + kForms[i - 1] + ".png") && ok;
  }
  group->setCurrentIndex(0);
  qzisp::gui::Password password(langId, frame);
  password.show();
  settle();
  ok = Save(password.grab(), dir + "/password.png") && ok;
  password.close();
  return ok;
}

// A scanner's burst: the label's characters and Enter, typed into the window.
void TypeLabel(QWidget* window, const QString& label) {
  for (const QChar c : label) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(window, &press);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(window, &enter);
}

// The window with the prompt a click on its first visible locked control
// brings up, drawn where it shows over the window. The prompt is answered
// with Cancel once it has been taken.
QPixmap WithAdminPrompt(qzisp::gui::CMainFrame& frame) {
  QPixmap picture = frame.grab();
  QWidget* locked = nullptr;
  for (const QPointer<QWidget>& w : frame.Lock().Guarded())
    if (w && w->isVisible()) {
      locked = w;
      break;
    }
  if (!locked) {
    std::fprintf(stderr, "qzisp: no locked control in view\n");
    return picture;
  }
  bool asked = false;
  QTimer::singleShot(kPromptShowMs, &frame, [&picture, &frame, &asked] {
    auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!prompt) return;
    asked = true;
    QPainter p(&picture);
    QPoint at = prompt->mapToGlobal(QPoint(0, 0)) - frame.mapToGlobal(QPoint(0, 0));
    const QPixmap shown = prompt->grab();
    // Where the platform placed it off the window, it goes in the middle.
    if (!picture.rect().contains(QRect(at, shown.size())))
      at = QPoint((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2);
    p.drawPixmap(at, shown);
    p.setPen(QColor(60, 60, 60));
    p.drawRect(QRect(at, shown.size()).adjusted(0, 0, -1, -1));
    prompt->reject();
  });
  const QPoint middle = locked->rect().center();
  QMouseEvent click(QEvent::MouseButtonPress, middle, locked->mapToGlobal(middle), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(locked, &click);
  if (!asked) std::fprintf(stderr, "qzisp: the locked control asked for no password\n");
  return picture;
}

// --screenshot-next-chip: once every socket with a port shows that its
// chip is done and must be swapped (repeat mode), the picture, and the
// batch is stopped.
void TakeWhenEverySocketWaitsForItsNextChip(qzisp::gui::CMainFrame& frame,
                                            qzisp::gui::CWorkFormView& work,
                                            const QString& screenshot, bool& taken, bool& saved) {
  auto* sockets = qobject_cast<qzisp::gui::SocketView*>(frame.SocketViewWidget());
  // The tiles follow the rows also while the rows are shown.
  if (!sockets) return;
  sockets->Refresh();
  bool any = false;
  for (unsigned i = 0; i < sockets->TileCount(); ++i) {
    const auto kind = sockets->Tile(i)->State().State;
    if (kind == qzisp::gui::TileState::Kind::NoPort) continue;
    if (kind != qzisp::gui::TileState::Kind::NextChip) return;
    any = true;
  }
  if (!any) return;
  taken = true;
  saved = Save(frame.grab(), screenshot);
  work.StopRunning();
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // All of the command line is read before QApplication, which needs a
  // display: --help, --version and a usage error must work without one.
  Options o;
  std::string error;
  switch (ParseOptions(argc, argv, o, error)) {
    case Parsed::Help:
      std::fputs(kHelp, stdout);
      return 0;
    case Parsed::Version:
      std::printf("qzisp (QZ-ISP) %s\n", QZISP_VERSION);
      return 0;
    case Parsed::Bad:
      std::fprintf(stderr, "qzisp: %s\n%s", error.c_str(), kUsage);
      return 2;
    case Parsed::Run:
      break;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QZ-ISP"));

  const QString screenshot = QString::fromLocal8Bit(o.screenshot);
  const QString screenshotDir = QString::fromLocal8Bit(o.screenshotDir);
  const QString openFile = QString::fromLocal8Bit(o.openFile);
  const int simCount = o.simCount;
  const int downloadAfterMs = o.downloadAfterMs;
  const QSize windowSize = o.width > 0 ? QSize(o.width, o.height) : QSize();
  const bool startupTime = o.startupTime;
  const bool batchTime = o.batchTime;

  // A simulated run ends through its event loop on every signal that would
  // otherwise kill it, so that its throw-away profile is removed.
  std::unique_ptr<qzisp::gui::QuitOnSignals> quitOnSignals;
  if (simCount > 0) quitOnSignals = std::make_unique<qzisp::gui::QuitOnSignals>();

  // Before the application reads its profile: a simulated run works on a
  // copy, or, restarted, on the copy the previous run handed over (with the
  // language and task count just chosen in it).
  std::unique_ptr<qzisp::sim::ThrowAwayProfile> demoProfile;
  if (simCount > 0) {
    demoProfile = std::make_unique<qzisp::sim::ThrowAwayProfile>();
    std::string error;
    const bool made = demoProfile->TakeOverOrCreate(error);
    if (!demoProfile->NotTakenOver().empty())
      std::fprintf(stderr, "qzisp: not taking over the profile directory %s\n",
                   demoProfile->NotTakenOver().c_str());
    if (!made) {
      std::fprintf(stderr, "qzisp: %s\n", error.c_str());
      return 1;
    }
  } else {
    // Only a simulated run takes a directory over; the name must not reach
    // anything this run starts.
    ::unsetenv(qzisp::sim::kHandedOverProfileVariable);
  }

  // A restart (new language or task count) starts the new instance only
  // once this one has let go of everything: its ports, its simulated chips
  // and their profile lines, and the throw-away profile, which then goes to
  // the new instance instead of being removed.
  bool restartRequested = false;
  qzisp::gui::AppHooks hooks = qzisp::gui::AppHooks::Defaults();
  hooks.restart = [&restartRequested] { restartRequested = true; };

  int rc = 1;
  {
    qzisp::gui::CQZISPApp theApp(hooks);
    theApp.SetSimulatedChips(simCount);
    const bool capturing =
        !screenshot.isEmpty() || !screenshotDir.isEmpty() || startupTime || batchTime;
    if (!theApp.InitInstance(!capturing)) return 1;
    qzisp::gui::CMainFrame* frame = theApp.MainFrame();
    if (windowSize.isValid()) {
      frame->resize(windowSize);
      frame->show();
    } else {
      frame->ShowPlaced();
    }
    frame->raise();
    frame->activateWindow();
    if (!openFile.isEmpty()) theApp.Doc().OpenImageFile(openFile.toStdString());
    for (const auto& [chip, faults] : o.faults)
      if (theApp.Simulator() &&
          static_cast<std::size_t>(chip) <= theApp.Simulator()->Numbers().size())
        theApp.Simulator()
            ->Fleet()
            .At(static_cast<std::size_t>(chip - 1))
            .WithChip([&faults](qzisp::sim::SimChip& c) { c.SetFaults(faults); });
    if (o.form >= 0) frame->TabGroup(2)->setCurrentIndex(o.form);
    if (o.log >= 0) frame->TabGroup(3)->setCurrentIndex(o.log);

    bool downloadStarted = false;
    if (downloadAfterMs >= 0) {
      QTimer::singleShot(downloadAfterMs, frame, [&theApp, &downloadStarted] {
        if (qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel()) work->DownloadAll();
        downloadStarted = true;
      });
    }
    // As the operator does it: the box in the customer form, then the
    // scanner's burst of keys and Enter.
    const bool scanning = !o.scanLabel.empty();
    if (scanning) {
      QTimer::singleShot(kScanAfterMs, frame, [&theApp, &downloadStarted, frame, &o] {
        if (auto* customer = static_cast<qzisp::gui::CCustomerFormView*>(
                theApp.Views().View(qzisp::gui::ViewRole::CustomerForm)))
          customer->ScanModeBox()->setChecked(true);
        TypeLabel(frame, QString::fromLocal8Bit(o.scanLabel));
        downloadStarted = true;
      });
    }
    bool saved = true;
    bool momentTaken = false;
    if (o.midBatch > 0 && !screenshot.isEmpty()) {
      // Each row reports a chip's end before its worker goes on: the
      // picture shows the tiles as they stand when the N-th chip is
      // counted, provided another socket is still in the middle of its chip.
      auto done = std::make_shared<int>(0);
      qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel();
      for (unsigned i = 0; work && work->Task(i); ++i)
        QObject::connect(
            work->Task(i), &qzisp::gui::CWorkDlg::countersAdvanced, frame,
            [&theApp, &momentTaken, &saved, &o, work, done, frame, screenshot](
                unsigned passed, unsigned failed, unsigned) {
              *done += static_cast<int>(passed + failed);
              if (momentTaken || *done < o.midBatch) return;
              bool midway = false;
              for (unsigned r = 0; work->Task(r); ++r) {
                const QProgressBar* bar = work->Task(r)->Progress();
                midway = midway || (work->Task(r)->ShowsRunning() &&
                                    bar->value() > bar->minimum() && bar->value() < bar->maximum());
              }
              if (!midway) return;
              momentTaken = true;
              if (auto* sockets = qobject_cast<qzisp::gui::SocketView*>(frame->SocketViewWidget()))
                sockets->Refresh();
              saved = Save(frame->grab(), screenshot);
              std::printf("picture taken with %d chips done\n", *done);
              std::fflush(stdout);
              work->StopRunning();
            });
    }
    if (batchTime) {
      // From the press to the last row showing its end, on the wall clock
      // and on this (the user-interface) thread's processor clock. The end
      // is looked for when a row shows its end; when every row shows its
      // end but a worker is still on its way out, again 2 ms later. A look
      // every second is the net for rows that never started. The looks must
      // not wake the thread more than the program itself does: they are
      // part of the thread's time.
      QTimer::singleShot(0, frame, [&theApp, &saved, frame] {
        qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel();
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = ThreadCpuMs();
        if (work) work->DownloadAll();
        auto* poll = new QTimer(frame);
        auto check = std::make_shared<std::function<void()>>();
        *check = [work, poll, frame, wall0, cpu0, &saved, again = std::weak_ptr(check)] {
          if (!poll->isActive()) return;              // reported already
          if (work && work->AnyRowRunning()) return;  // its row says when it ends
          if (work && work->AnyBusy()) {
            if (auto c = again.lock()) QTimer::singleShot(2, frame, [c] { (*c)(); });
            return;
          }
          poll->stop();
          const double ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0)
                  .count();
          std::printf("batch_ms %.1f\nui_cpu_ms %.1f\n", ms, ThreadCpuMs() - cpu0);
          unsigned passed = 0, rows = 0;
          for (unsigned i = 0; work && work->CoreTask(i); ++i) {
            if (!work->Task(i)->SelectBox()->isChecked()) continue;
            ++rows;
            passed += work->CoreTask(i)->SuccessCount();
            if (work->CoreTask(i)->SuccessCount() == 0)
              std::fprintf(stderr, "qzisp: row %u: %s\n", i,
                           work->CoreTask(i)->LastMessage().c_str());
          }
          std::printf("rows %u\npassed %u\n", rows, passed);
          std::fflush(stdout);
          saved = passed == rows;
          frame->close();
        };
        QObject::connect(poll, &QTimer::timeout, frame, [check] { (*check)(); });
        for (unsigned i = 0; work && work->Task(i); ++i)
          QObject::connect(work->Task(i), &qzisp::gui::CWorkDlg::runningChanged, frame,
                           [check](bool running) {
                             if (!running) (*check)();
                           });
        poll->start(1000);
      });
    } else if (startupTime) {
      // The first turn of the event loop comes once the shown window has
      // been laid out and exposed.
      QTimer::singleShot(0, frame, [&] {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        std::printf("startup_ms %.1f\n", ms);
        std::fflush(stdout);
        frame->close();
      });
    } else if (capturing) {
      // Once settled, and after the requested batch has run to its end.
      auto* poll = new QTimer(frame);
      auto clock = std::make_shared<QElapsedTimer>();
      clock->start();
      QObject::connect(
          poll, &QTimer::timeout, frame,
          [&theApp, &downloadStarted, &saved, &o, &momentTaken, frame, poll, clock, screenshot,
           screenshotDir, downloadAfterMs, scanning] {
            qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel();
            const bool idle = !work || !work->AnyBusy();
            const bool batchDone = (downloadAfterMs < 0 && !scanning) || (downloadStarted && idle);
            const bool patienceOver = clock->elapsed() > kScreenshotPatienceMs;
            if (o.nextChip && !momentTaken && downloadStarted && work)
              TakeWhenEverySocketWaitsForItsNextChip(*frame, *work, screenshot, momentTaken, saved);
            if (clock->elapsed() < kSettleMs || (!batchDone && !patienceOver)) return;
            poll->stop();
            const bool moment = o.midBatch > 0 || o.nextChip;
            if (patienceOver && !momentTaken)
              std::fprintf(stderr, moment ? "qzisp: the moment asked for did not come\n"
                                          : "qzisp: the tasks did not finish; taking the picture "
                                            "anyway\n");
            if (moment) {
              // The batch ran out before the picture could be taken; it
              // would not have shown the moment asked for.
              if (!momentTaken && !patienceOver && o.midBatch > 0)
                std::fprintf(stderr,
                             "qzisp: the batch ended before %d chips were done while "
                             "others were still being programmed\n",
                             o.midBatch);
              if (!momentTaken && !patienceOver && o.nextChip)
                std::fprintf(stderr,
                             "qzisp: the batch ended before every socket waited for "
                             "its next chip\n");
              saved = saved && momentTaken;
            } else if (!screenshot.isEmpty()) {
              saved = Save(o.adminPrompt ? WithAdminPrompt(*frame) : frame->grab(), screenshot);
            }
            if (!screenshotDir.isEmpty())
              saved = SaveAllScreenshots(frame, theApp.LangId(), screenshotDir) && saved;
            // Tasks still running (patience over, a repeat that never
            // ended) are stopped here: closing would ask first, and no one
            // is there to answer.
            if (work && work->AnyBusy()) work->StopAllTasks();
            frame->close();
          });
      poll->start(100);
    }
    // A signal that came while the program was being set up has no loop
    // to end yet.
    rc = quitOnSignals && quitOnSignals->Received() ? 128 + quitOnSignals->Received()
                                                    : QApplication::exec();
    if (!saved) rc = 1;
    theApp.ExitInstance();
  }
  if (restartRequested) {
    const bool started = demoProfile ? demoProfile->HandOver(qzisp::gui::StartNewInstance)
                                     : qzisp::gui::StartNewInstance();
    if (!started) {
      // The operator asked for the program back: a script or a desktop
      // launcher must see that it did not come.
      std::fprintf(stderr, "qzisp: cannot start the program again\n");
      rc = 1;
    }
  }
  return rc;
}
