/*
 * Provides the process-wide monotonic clock and its stoppable pause. A pause that can be stopped
 * sleeps in slices of at most kStopSlice and checks the stop before each slice.
 */
#include "core/common/clock.h"

#include <algorithm>
#include <thread>

namespace qzisp {

Clock& Clock::Steady() {
  static SteadyClock clock;
  return clock;
}

bool SteadyClock::SleepFor(std::chrono::milliseconds pause, const std::atomic<int>* stop) {
  const auto end = Now() + pause;
  for (;;) {
    if (stop != nullptr && stop->load() != 0) return false;
    const auto left = end - Now();
    if (left <= duration::zero()) return true;
    std::this_thread::sleep_for(stop != nullptr ? std::min<duration>(left, kStopSlice) : left);
  }
}

}  // namespace qzisp
