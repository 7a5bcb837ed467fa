#pragma once
// A task sink for the benchmarks: discards what a row would show, counts
// the successes and lets the caller wait for the task to finish.
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/work/task_sink.h"

namespace qzisp::bench {

class WaitSink : public TaskSink {
 public:
  void StatusText(const std::string&) override {}
  void StatusColour(Rgb) override {}
  void LogAppend(const std::string&) override {}
  void ProgressRange(unsigned) override {}
  void ProgressPosition(unsigned) override {}
  void Counters(unsigned s, unsigned) override { success = s; }
  void Started() override {
    std::lock_guard lock(m);
    running = true;
  }
  void Finished() override {
    std::lock_guard lock(m);
    running = false;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return !running; });
  }
  unsigned success = 0;
  bool running = false;
  std::mutex m;
  std::condition_variable cv;
};

}  // namespace qzisp::bench
