// qzisp: the desktop program.
//
//   qzisp [--screenshot FILE | --screenshot-all DIR | --startup-time]
//
// --screenshot saves a picture of the main window once it has settled and
// ends the program (documentation and layout checks). --screenshot-all
// saves the window and, one picture each, every form as it shows in its tab
// and the password dialog into DIR. --startup-time prints the milliseconds
// from the start of main to the first shown window and ends the program
// (scripts/bench).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "app/main_frame.h"
#include "app/qzisp_app.h"
#include "forms/password_dlg.h"

namespace {

bool Save(const QPixmap& picture, const QString& path) {
  // Quality 0 is the strongest PNG compression.
  if (picture.toImage().convertToFormat(QImage::Format_RGB888).save(path, "PNG", 0)) return true;
  std::fprintf(stderr, "qzisp: cannot write %s\n", qPrintable(path));
  return false;
}

// The window, then each form in its tab, then the password dialog.
bool SaveAllScreenshots(qzisp::gui::CMainFrame* frame, std::uint16_t langId, const QString& dir) {
  QDir().mkpath(dir);
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  bool ok = Save(frame->grab(), dir + "/window.png");
  ok = Save(frame->TabGroup(0)->currentWidget()->grab(), dir + "/settings.png") && ok;
  static const char* const kForms[] = {"code-options", "protection", "customer", "erase-pages",
                                       "burn-pages"};
  QTabWidget* group = frame->TabGroup(2);
  for (int i = 1; i < group->count() && i <= 5; ++i) {
    group->setCurrentIndex(i);
    settle();
    ok = Save(group->currentWidget()->grab(), dir + "/" + kForms[i - 1] + ".png") && ok;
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
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QZ-ISP"));

  QString screenshot, screenshotDir;
  bool startupTime = false;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == QLatin1String("--screenshot-all") && i + 1 < args.size()) {
      screenshotDir = args[++i];
    } else if (args[i] == QLatin1String("--startup-time")) {
      startupTime = true;
    } else {
      std::fprintf(stderr,
                   "qzisp: unknown argument \"%s\"\n"
                   "usage: qzisp [--screenshot FILE | --screenshot-all DIR | --startup-time]\n",
                   args[i].toLocal8Bit().constData());
      return 2;
    }
  }
  const bool capturing = !screenshot.isEmpty() || !screenshotDir.isEmpty() || startupTime;

  int rc = 1;
  {
    qzisp::gui::CQZISPApp theApp;
    if (!theApp.InitInstance(!capturing)) return 1;
    qzisp::gui::CMainFrame* frame = theApp.MainFrame();
    frame->show();
    frame->raise();
    frame->activateWindow();

    bool saved = true;
    if (startupTime) {
      // The first turn of the event loop comes once the shown window has
      // been laid out and exposed.
      QTimer::singleShot(0, frame, [&] {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        std::printf("startup_ms %.1f\n", ms);
        std::fflush(stdout);
        frame->close();
      });
    } else if (capturing) {
      QTimer::singleShot(1500, frame, [&] {
        if (!screenshot.isEmpty()) saved = Save(frame->grab(), screenshot);
        if (!screenshotDir.isEmpty()) saved = SaveAllScreenshots(frame, theApp.LangId(), screenshotDir) && saved;
        frame->close();
      });
    }
    rc = QApplication::exec();
    if (!saved) rc = 1;
    theApp.ExitInstance();
  }
  return rc;
}
