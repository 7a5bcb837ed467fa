#pragma once
// Tells the front end when adapters come and go: a udev monitor on the tty,
// hidraw and usb subsystems, exposing a descriptor for the front end's event
// loop (QSocketNotifier in the GUI), and the debounce that turns a burst of
// events (a plugged adapter brings several) into one rescan.
//
// Threads: owned and used by the UI thread.
#include <chrono>
#include <memory>

namespace qzisp {

class DeviceWatcher {
 public:
  DeviceWatcher();
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // false where there is no udev to listen to (containers, CI): the program
  // then scans only at start-up and when asked.
  bool Start();
  // The descriptor to watch for reading; -1 before a successful Start.
  int Fd() const;
  // Reads every pending event; true when at least one concerned a device.
  bool Drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One rescan per burst: Event() on every notice, Due() asks whether the
// quiet period has passed since the last one.
class RescanDebounce {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RescanDebounce(std::chrono::milliseconds quiet = std::chrono::milliseconds(300))
      : quiet_(quiet) {}
  void Event(Clock::time_point now) {
    last_ = now;
    pending_ = true;
  }
  // True once per burst, when the quiet period after its last event is over.
  bool Due(Clock::time_point now) {
    if (!pending_ || now - last_ < quiet_) return false;
    pending_ = false;
    return true;
  }
  bool Pending() const { return pending_; }
  std::chrono::milliseconds Quiet() const { return quiet_; }

 private:
  std::chrono::milliseconds quiet_;
  Clock::time_point last_{};
  bool pending_ = false;
};

}  // namespace qzisp
