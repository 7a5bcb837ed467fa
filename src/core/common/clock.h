#pragma once
// Clock: where the engines and transports take the time and their pauses
// from. The real one is the monotonic clock; a simulated transport hands out
// a VirtualClock, on which a pause or a silent read moves the time on instead
// of waiting, so time-outs of seconds pass at once in tests and fuzzing.
//
// Threads: SteadyClock may be used from any thread. A VirtualClock belongs to
// the one worker that drives its transport; Now may be read from others.
#include <atomic>
#include <chrono>

namespace qzisp {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point Now() = 0;
  // Pauses for `pause`, ending early when *stop (if given) becomes non-zero;
  // false when it ended because of the stop.
  virtual bool SleepFor(std::chrono::milliseconds pause,
                        const std::atomic<int>* stop = nullptr) = 0;

  // The process's monotonic clock.
  static Clock& Steady();
};

class SteadyClock final : public Clock {
 public:
  // A stop is noticed within this slice of a pause.
  static constexpr std::chrono::milliseconds kStopSlice{50};

  time_point Now() override { return std::chrono::steady_clock::now(); }
  bool SleepFor(std::chrono::milliseconds pause, const std::atomic<int>* stop = nullptr) override;
};

class VirtualClock final : public Clock {
 public:
  VirtualClock() : now_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

  time_point Now() override { return time_point(duration(now_.load())); }
  // The pause passes at once; a stop already set ends it before any time passes.
  bool SleepFor(std::chrono::milliseconds pause, const std::atomic<int>* stop = nullptr) override {
    if (stop != nullptr && stop->load() != 0) return false;
    Advance(pause);
    return true;
  }
  void Advance(duration d) {
    if (d > duration::zero()) now_.fetch_add(d.count());
  }
  // Never moves backwards.
  void AdvanceTo(time_point t) { Advance(t - Now()); }

 private:
  std::atomic<duration::rep> now_;
};

}  // namespace qzisp
