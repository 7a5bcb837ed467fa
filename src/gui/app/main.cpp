// qzisp: the desktop program.
//
//   qzisp [--sim N] [--open FILE] [--download-all-after-ms MS]
//         [--screenshot FILE | --screenshot-all DIR | --startup-time] [FILE]
//
// --sim N starts N simulated chips on pseudo-terminals and lists them as
// ports (on a throw-away copy of the profile). --open FILE, or FILE alone,
// loads a firmware file as if it had been dropped on the window.
// --download-all-after-ms presses "Download All" that long after start-up.
// --screenshot saves a picture of the main window once it has settled (and,
// with --download-all-after-ms, once the tasks have finished) and ends the
// program (documentation and layout checks). --screenshot-all saves the
// window and, one picture each, every form as it shows in its tab and the
// password dialog into DIR.
// --startup-time prints the milliseconds from the start of main to the first
// shown window and ends the program (scripts/bench).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QElapsedTimer>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QScrollArea>

#include <QCheckBox>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gui/app/main_frame.h"
#include "gui/app/qzisp_app.h"
#include "gui/app/simulated_chips.h"
#include "gui/forms/password_dlg.h"
#include "core/image/qzisp_doc.h"
#include "core/work/programming_task.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"

namespace {

constexpr const char* kUsage =
    "usage: qzisp [--sim N] [--open FILE] [--download-all-after-ms MS]\n"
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
    "  FILE, --open FILE        load a firmware or project file at start-up\n"
    "  --download-all-after-ms MS\n"
    "                           press \"Download All\" MS milliseconds after start-up\n"
    "  --screenshot FILE        save a picture of the settled window as PNG and end\n"
    "  --screenshot-all DIR     save the window, each form and the password dialog\n"
    "                           as PNG files into DIR and end\n"
    "  --startup-time           print the milliseconds until the window shows and end\n"
    "  --batch-time             press \"Download All\" once the window shows, print\n"
    "                           the batch's milliseconds and the user-interface\n"
    "                           thread's processor time during it, and end\n"
    "  --size WxH               the window's size (1300x800 unless given)\n"
    "  -h, --help               print this text and end\n"
    "\n"
    "Settings live in $XDG_CONFIG_HOME/TARVELIN/QZ-ISP.ini (~/.config/...), or in\n"
    "the file QZISP_PROFILE names. The model descriptions (MCU/*.dev), Dll/set.dll\n"
    "and the help document DOC/help.pdf are read beside the executable or from\n"
    "../share/qz-isp relative to it; QZISP_PROGRAM_DIR names another directory.\n";
constexpr int kSettleMs = 1500;
constexpr qint64 kScreenshotPatienceMs = 120000;

// The calling thread's processor time, user and system, in milliseconds.
double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int Fail(const char* message, const QString& what = QString()) {
  std::fprintf(stderr, "qzisp: %s%s%s\n%s", message, what.isEmpty() ? "" : " ",
               what.toLocal8Bit().constData(), kUsage);
  return 2;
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
  if (auto* area = qobject_cast<QScrollArea*>(tab); area && area->widget()) return area->widget()->grab();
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

}  // namespace


int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // Before QApplication, which needs a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QZ-ISP"));

  QString screenshot, screenshotDir;
  QString openFile;
  int simCount = 0;
  int downloadAfterMs = -1;
  QSize windowSize;
  bool startupTime = false;
  bool batchTime = false;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    bool ok = true;
    if (a == QLatin1String("--screenshot") && hasValue) {
      screenshot = args[++i];
    } else if (a == QLatin1String("--screenshot-all") && hasValue) {
      screenshotDir = args[++i];
    } else if (a == QLatin1String("--startup-time")) {
      startupTime = true;
    } else if (a == QLatin1String("--batch-time")) {
      batchTime = true;
    } else if (a == QLatin1String("--open") && hasValue) {
      openFile = args[++i];
    } else if (a == QLatin1String("--sim") && hasValue) {
      simCount = args[++i].toInt(&ok);
      if (!ok || simCount < 1 || simCount > 40) return Fail("--sim takes a number of chips from 1 to 40");
    } else if (a == QLatin1String("--size") && hasValue) {
      const QStringList wh = args[++i].split(u'x');
      bool okH = false;
      if (wh.size() == 2) windowSize = QSize(wh[0].toInt(&ok), wh[1].toInt(&okH));
      if (wh.size() != 2 || !ok || !okH || windowSize.width() < 200 || windowSize.height() < 200)
        return Fail("--size takes WIDTHxHEIGHT, at least 200x200");
    } else if (a == QLatin1String("--download-all-after-ms") && hasValue) {
      downloadAfterMs = args[++i].toInt(&ok);
      if (!ok || downloadAfterMs < 0) return Fail("--download-all-after-ms takes milliseconds");
    } else if (!a.startsWith(QLatin1Char('-')) && openFile.isEmpty()) {
      openFile = a;  // the desktop's "open with" and a file dropped on the launcher
    } else {
      return Fail("unknown argument", QStringLiteral("\"%1\"").arg(a));
    }
  }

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
    const bool capturing = !screenshot.isEmpty() || !screenshotDir.isEmpty() || startupTime || batchTime;
    if (!theApp.InitInstance(!capturing)) return 1;
    qzisp::gui::CMainFrame* frame = theApp.MainFrame();
    if (windowSize.isValid()) frame->resize(windowSize);
    frame->show();
    frame->raise();
    frame->activateWindow();
    if (!openFile.isEmpty()) theApp.Doc().OpenImageFile(openFile.toStdString());

    bool downloadStarted = false;
    if (downloadAfterMs >= 0) {
      QTimer::singleShot(downloadAfterMs, frame, [&theApp, &downloadStarted] {
        if (qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel()) work->DownloadAll();
        downloadStarted = true;
      });
    }
    bool saved = true;
    if (batchTime) {
      // From the press to the last row showing its end, on the wall clock
      // and on this (the user-interface) thread's processor clock. The end
      // is looked for when a row shows its end, and every 50 ms in case the
      // last task was still marked busy then; those looks are part of the
      // thread's time.
      QTimer::singleShot(0, frame, [&theApp, &saved, frame] {
        qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel();
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = ThreadCpuMs();
        if (work) work->DownloadAll();
        auto* poll = new QTimer(frame);
        auto check = [work, poll, frame, wall0, cpu0, &saved] {
          if (!poll->isActive()) return;  // reported already
          if (work && (work->AnyBusy() || work->AnyRowRunning())) return;
          poll->stop();
          const double ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
          std::printf("batch_ms %.1f\nui_cpu_ms %.1f\n", ms, ThreadCpuMs() - cpu0);
          unsigned passed = 0, rows = 0;
          for (unsigned i = 0; work && work->CoreTask(i); ++i) {
            if (!work->Task(i)->SelectBox()->isChecked()) continue;
            ++rows;
            passed += work->CoreTask(i)->SuccessCount();
            if (work->CoreTask(i)->SuccessCount() == 0)
              std::fprintf(stderr, "qzisp: row %u: %s\n", i, work->CoreTask(i)->LastMessage().c_str());
          }
          std::printf("rows %u\npassed %u\n", rows, passed);
          std::fflush(stdout);
          saved = passed == rows;
          frame->close();
        };
        QObject::connect(poll, &QTimer::timeout, frame, check);
        for (unsigned i = 0; work && work->Task(i); ++i)
          QObject::connect(work->Task(i), &qzisp::gui::CWorkDlg::runningChanged, frame, [check](bool running) {
            if (!running) check();
          });
        poll->start(50);
      });
    } else if (startupTime) {
      // The first turn of the event loop comes once the shown window has
      // been laid out and exposed.
      QTimer::singleShot(0, frame, [&] {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        std::printf("startup_ms %.1f\n", ms);
        std::fflush(stdout);
        frame->close();
      });
    } else if (capturing) {
      // Once settled, and after the requested batch has run to its end.
      auto* poll = new QTimer(frame);
      auto clock = std::make_shared<QElapsedTimer>();
      clock->start();
      QObject::connect(poll, &QTimer::timeout, frame, [&theApp, &downloadStarted, &saved, frame, poll,
                                                      clock, screenshot, screenshotDir, downloadAfterMs] {
        qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel();
        const bool idle = !work || !work->AnyBusy();
        const bool batchDone = downloadAfterMs < 0 || (downloadStarted && idle);
        const bool patienceOver = clock->elapsed() > kScreenshotPatienceMs;
        if (clock->elapsed() < kSettleMs || (!batchDone && !patienceOver)) return;
        poll->stop();
        if (patienceOver) std::fprintf(stderr, "qzisp: the tasks did not finish; taking the picture anyway\n");
        if (!screenshot.isEmpty()) saved = Save(frame->grab(), screenshot);
        if (!screenshotDir.isEmpty())
          saved = SaveAllScreenshots(frame, theApp.LangId(), screenshotDir) && saved;
        frame->close();
      });
      poll->start(100);
    }
    rc = QApplication::exec();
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
