#pragma once
// DeviceMonitor: turns the udev device watcher into one signal per burst of
// adapter changes. The watcher's descriptor sits in a QSocketNotifier; every
// notice restarts the quiet period, and rescanDue() fires once it has passed.
//
// UI thread only.
#include <QObject>

#include <chrono>

#include "core/transport/device_watcher.h"

class QSocketNotifier;
class QTimer;

namespace qzisp::gui {

class DeviceMonitor : public QObject {
  Q_OBJECT

 public:
  explicit DeviceMonitor(QObject* parent = nullptr,
                         std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  ~DeviceMonitor() override;

  // false where there is no udev (containers, CI): nothing will be signalled.
  bool Start();

  // A device notice (the notifier calls it; tests may too).
  void Notice();

 signals:
  void rescanDue();

 private:
  void OnQuietTimer();

  DeviceWatcher watcher_;
  RescanDebounce debounce_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* quiet_;
};

}  // namespace qzisp::gui
