#pragma once
// What a programming task shows: the status field (text and colour), the log
// view, the progress bar, the counters and the Download/Stop state.
//
// Threads: called from the task's worker thread (and from the UI thread for
// the few things that happen before a worker starts). A call must not wait
// for another thread: the worker is timing a serial line. A sink may show a
// change later than the call, but shows every change in the order of the
// calls (the GUI queues them for its UI thread and merges what comes
// faster than a screen shows); what it must keep (a log file) it writes
// before the call returns, and says so through OutputError when it cannot.
#include <cstdint>
#include <string>

namespace qzisp {

struct Rgb {
  std::uint8_t R, G, B;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kColourIdle{135, 206, 255};   // light blue: row created
inline constexpr Rgb kColourRunning{255, 255, 0};  // yellow: connecting and running
inline constexpr Rgb kColourSuccess{0, 155, 0};    // green: cycle or read-back succeeded
inline constexpr Rgb kColourFailure{255, 0, 0};    // red: failed, port not opened, no file

class TaskSink {
 public:
  virtual ~TaskSink() = default;
  virtual void StatusText(const std::string& text) = 0;
  virtual void StatusColour(Rgb colour) = 0;
  // Appends text (it carries its own line ends); the exact text "CLEAR"
  // empties the log instead.
  virtual void LogAppend(const std::string& text) = 0;
  virtual void ProgressRange(unsigned maximum) = 0;
  virtual void ProgressPosition(unsigned position) = 0;
  virtual void Counters(unsigned success, unsigned failure) = 0;
  // The Download button turned into Stop (a cycle loop or read starts) and
  // back (it ended).
  virtual void Started() = 0;
  virtual void Finished() = 0;
  // Non-empty when something the sink must keep (a log file) could not be
  // written: the task then counts no pass and ends its loop. Asked by the
  // worker between cycles.
  virtual std::string OutputError() { return {}; }
};

}  // namespace qzisp
