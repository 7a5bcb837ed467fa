#pragma once
// Ends the application's event loop, instead of the process, on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE, so that everything set up for the run is taken
// down the ordinary way (a simulated run's throw-away profile included).
// The handler only writes the signal's number to a pipe; the loop reads it
// and calls QCoreApplication::exit(128 + signal), the status a shell reports
// for a process ended by that signal. A signal that comes before the loop
// runs ends it as soon as it starts. One instance at a time, made and
// destroyed on the UI thread after QApplication; the destructor restores the
// handlers it replaced.
#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace qzisp::gui {

class QuitOnSignals : public QObject {
  Q_OBJECT
 public:
  QuitOnSignals();
  ~QuitOnSignals() override;
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // The signal that ended the loop; 0 while none has.
  int Received() const { return received_; }

 private:
  void OnReadable();

  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[4] = {};
  int received_ = 0;
};

}  // namespace qzisp::gui
