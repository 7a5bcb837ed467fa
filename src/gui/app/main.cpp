// qzisp: the desktop program.
//
//   qzisp [--sim N] [--open FILE] [--download-all-after-ms MS] [--screenshot FILE]
//
// --sim N starts N simulated chips on pseudo-terminals and lists them as
// ports (on a throw-away copy of the profile). --open loads a firmware file
// as if it had been dropped on the window. --download-all-after-ms presses
// "Download All" that long after start-up. --screenshot saves a picture of
// the main window once it has settled (and, with --download-all-after-ms,
// once the tasks have finished) and ends the program (documentation and
// layout checks).
#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "app/main_frame.h"
#include "app/qzisp_app.h"
#include "app/simulated_chips.h"
#include "image/qzisp_doc.h"
#include "work/work_form_view.h"

namespace {

constexpr const char* kUsage =
    "usage: qzisp [--sim N] [--open FILE] [--download-all-after-ms MS] [--screenshot FILE]\n";
constexpr int kSettleMs = 1500;
constexpr qint64 kScreenshotPatienceMs = 120000;

int Fail(const char* message, const QString& what = QString()) {
  std::fprintf(stderr, "qzisp: %s%s%s\n%s", message, what.isEmpty() ? "" : " ",
               what.toLocal8Bit().constData(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QZ-ISP"));

  QString screenshot;
  QString openFile;
  int simCount = 0;
  int downloadAfterMs = -1;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    bool ok = true;
    if (a == QLatin1String("--screenshot") && hasValue) {
      screenshot = args[++i];
    } else if (a == QLatin1String("--open") && hasValue) {
      openFile = args[++i];
    } else if (a == QLatin1String("--sim") && hasValue) {
      simCount = args[++i].toInt(&ok);
      if (!ok || simCount < 1 || simCount > 40) return Fail("--sim takes a number of chips from 1 to 40");
    } else if (a == QLatin1String("--download-all-after-ms") && hasValue) {
      downloadAfterMs = args[++i].toInt(&ok);
      if (!ok || downloadAfterMs < 0) return Fail("--download-all-after-ms takes milliseconds");
    } else {
      return Fail("unknown argument", QStringLiteral("\"%1\"").arg(a));
    }
  }

  // Before the application reads its profile: a simulated run works on a copy.
  std::unique_ptr<qzisp::gui::ThrowAwayProfile> demoProfile;
  if (simCount > 0) {
    demoProfile = std::make_unique<qzisp::gui::ThrowAwayProfile>();
    std::string error;
    if (!demoProfile->Create(error)) {
      std::fprintf(stderr, "qzisp: %s\n", error.c_str());
      return 1;
    }
  }

  int rc = 1;
  {
    qzisp::gui::CQZISPApp theApp;
    theApp.SetSimulatedChips(simCount);
    if (!theApp.InitInstance(screenshot.isEmpty())) return 1;
    qzisp::gui::CMainFrame* frame = theApp.MainFrame();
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
    if (!screenshot.isEmpty()) {
      // Once settled, and after the requested batch has run to its end.
      auto* poll = new QTimer(frame);
      auto clock = std::make_shared<QElapsedTimer>();
      clock->start();
      QObject::connect(poll, &QTimer::timeout, frame, [&theApp, &downloadStarted, frame, poll, clock,
                                                      screenshot, downloadAfterMs] {
        qzisp::gui::CWorkFormView* work = theApp.Views().WorkPanel();
        const bool idle = !work || !work->AnyBusy();
        const bool batchDone = downloadAfterMs < 0 || (downloadStarted && idle);
        const bool patienceOver = clock->elapsed() > kScreenshotPatienceMs;
        if (clock->elapsed() < kSettleMs || (!batchDone && !patienceOver)) return;
        poll->stop();
        if (patienceOver) std::fprintf(stderr, "qzisp: the tasks did not finish; taking the picture anyway\n");
        if (!frame->grab().save(screenshot)) std::fprintf(stderr, "qzisp: cannot write %s\n", qPrintable(screenshot));
        frame->close();
      });
      poll->start(100);
    }
    rc = QApplication::exec();
    theApp.ExitInstance();
  }
  return rc;
}
