#pragma once
// How a programming task shows itself on the console: on a terminal one
// progress row per port, redrawn in place; otherwise the log lines, each
// prefixed with its port. A port's log can also be kept in a file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/work/task_sink.h"

namespace qzisp::cli {

class ConsoleSink;

// The text cut to at most `width` terminal columns (CJK characters take two).
std::string FitToWidth(const std::string& text, unsigned width);

// The rows of every port on a terminal; one lock for the whole screen. The
// rows are cut to the terminal's width and only as many are drawn as fit its
// height, the rest summed up in one line, so redrawing in place never
// scrolls; size changes are taken at every redraw.
class ConsoleBoard {
 public:
  explicit ConsoleBoard(bool terminal);
  bool Terminal() const { return terminal_; }
  void Add(ConsoleSink* sink) { sinks_.push_back(sink); }
  // Redraws every row (terminal), at most every kRedrawPeriod unless now;
  // called with the lock held.
  void Redraw(bool now = false);
  // Draws a change held back by the rate limit; takes the lock.
  void Tick();
  // Prints one plain line (not a terminal) or above the rows (terminal).
  void Line(const std::string& text);
  std::mutex& Mutex() { return mutex_; }
  // Draws the rows' last state; they stay above what is printed next.
  void Close();
  // The main thread's pause between its looks at the tasks: at most `most`,
  // cut short when a row's run ends, so the end of the last run is seen at
  // once and not up to a pause later. Takes the lock.
  void Pause(std::chrono::milliseconds most);
  // Whether no row has a run going (each ended, or never started); takes the lock.
  bool NoneRunning();
  // A row's run has ended; called with the lock held.
  void Ended();

  static constexpr std::chrono::milliseconds kRedrawPeriod{100};

 private:
  void Size(unsigned& columns, unsigned& rows) const;

  bool terminal_;
  bool drawn_ = false;
  bool pending_ = false;
  size_t drawnLines_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::mutex mutex_;
  std::vector<ConsoleSink*> sinks_;
  std::condition_variable ended_;
  unsigned ends_ = 0;      // runs ended so far
  unsigned endsSeen_ = 0;  // ... when the last pause began or ended
};

class ConsoleSink : public TaskSink {
 public:
  ConsoleSink(ConsoleBoard& board, std::string port, bool printLog);
  ~ConsoleSink() override;

  // Keeps the whole log in this file (appended); false when it cannot be opened.
  bool KeepLog(const std::string& path);

  void StatusText(const std::string& text) override;
  void StatusColour(Rgb colour) override;
  void LogAppend(const std::string& text) override;
  void ProgressRange(unsigned maximum) override;
  void ProgressPosition(unsigned position) override;
  void Counters(unsigned success, unsigned failure) override;
  void Started() override;
  void Finished() override;
  // The kept log could not be written (a full disk): its name and why.
  std::string OutputError() override;

  // Waits until the task's worker has ended its loop.
  void WaitFinished();
  std::string Row() const;
  const std::string& Port() const { return port_; }
  // For the board's summary line; read with the board's lock held.
  bool Running() const { return running_; }
  unsigned Successes() const { return success_; }
  unsigned Failures() const { return failure_; }

 private:
  ConsoleBoard& board_;
  std::string port_;
  bool printLog_;
  std::string pending_;  // the part of a log line not yet ended
  std::string status_;
  Rgb colour_ = kColourIdle;
  // Set by the task at every piece without the board's lock, which forty
  // tasks would otherwise take hundreds of times a chip; read by Row().
  std::atomic<unsigned> max_{0}, pos_{0};
  unsigned success_ = 0, failure_ = 0;
  bool running_ = false;
  std::FILE* log_ = nullptr;
  std::string logPath_;
  std::string logError_;  // the first failed write to the kept log
  std::condition_variable finished_;
};

}  // namespace qzisp::cli
