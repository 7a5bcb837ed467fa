// qzisp: the desktop program.
//
//   qzisp [--screenshot FILE]
//
// --screenshot saves a picture of the main window once it has settled and
// ends the program (documentation and layout checks).
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

#include "app/main_frame.h"
#include "app/qzisp_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QZ-ISP"));

  QString screenshot;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
      screenshot = args[++i];
    } else {
      std::fprintf(stderr, "qzisp: unknown argument \"%s\"\nusage: qzisp [--screenshot FILE]\n",
                   args[i].toLocal8Bit().constData());
      return 2;
    }
  }

  int rc = 1;
  {
    qzisp::gui::CQZISPApp theApp;
    if (!theApp.InitInstance(screenshot.isEmpty())) return 1;
    qzisp::gui::CMainFrame* frame = theApp.MainFrame();
    frame->show();
    frame->raise();
    frame->activateWindow();

    if (!screenshot.isEmpty()) {
      QTimer::singleShot(1500, frame, [frame, screenshot] {
        if (!frame->grab().save(screenshot)) std::fprintf(stderr, "qzisp: cannot write %s\n", qPrintable(screenshot));
        frame->close();
      });
    }
    rc = QApplication::exec();
    theApp.ExitInstance();
  }
  return rc;
}
