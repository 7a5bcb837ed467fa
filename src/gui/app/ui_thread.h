#pragma once
// Running a piece of code on the UI thread from anywhere.
//
// Widgets may only be touched by the thread that owns the application
// object. Workers (update reminder, a task's prompts and document notices)
// hand their UI work over with RunOnUiThread and wait for it, so whatever they
// report is on screen before they go on. A task's progress and log do not
// come this way: they are queued (see CWorkDlg's sink).
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace qzisp::gui {

inline bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

// Runs fn on the UI thread and returns when it has run. Called on the UI
// thread it runs at once. The UI thread must keep serving events while a
// worker waits here (see CQZISPApp::ExitInstance).
template <class Fn>
void RunOnUiThread(Fn&& fn) {
  if (OnUiThread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn),
                            Qt::BlockingQueuedConnection);
}

}  // namespace qzisp::gui
