/*
 * Debounces device notices into one rescanDue signal: each notice records its time and restarts
 * the single-shot quiet timer, and the timer signals only once the debounce says the burst is
 * over.
 */
#include "gui/work/device_monitor.h"

#include <QSocketNotifier>
#include <QTimer>

namespace qzisp::gui {

DeviceMonitor::DeviceMonitor(QObject* parent, std::chrono::milliseconds quiet)
    : QObject(parent), debounce_(quiet), quiet_(new QTimer(this)) {
  quiet_->setSingleShot(true);
  connect(quiet_, &QTimer::timeout, this, &DeviceMonitor::OnQuietTimer);
}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::Start() {
  if (notifier_) return true;
  // Without a descriptor there is nothing to watch, so Start fails.
  if (!watcher_.Start() || watcher_.Fd() < 0) return false;
  notifier_ = new QSocketNotifier(watcher_.Fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // A readable descriptor counts as a notice only when Drain reports true.
    if (watcher_.Drain()) Notice();
  });
  return true;
}

void DeviceMonitor::Notice() {
  debounce_.Event(RescanDebounce::Clock::now());
  quiet_->start(debounce_.Quiet());
}

void DeviceMonitor::OnQuietTimer() {
  if (debounce_.Due(RescanDebounce::Clock::now())) {
    emit rescanDue();
  } else if (debounce_.Pending()) {
    // The timer fired a moment early: look again shortly.
    quiet_->start(std::chrono::milliseconds(10));
  }
}

}  // namespace qzisp::gui
