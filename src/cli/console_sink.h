#pragma once
// How a programming task shows itself on the console: on a terminal one
// progress row per port, redrawn in place; otherwise the log lines, each
// prefixed with its port. A port's log can also be kept in a file.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/work/task_sink.h"

namespace qzisp::cli {

class ConsoleSink;

// The rows of every port on a terminal; one lock for the whole screen.
class ConsoleBoard {
 public:
  explicit ConsoleBoard(bool terminal) : terminal_(terminal) {}
  bool Terminal() const { return terminal_; }
  void Add(ConsoleSink* sink) { sinks_.push_back(sink); }
  // Redraws every row (terminal) — called with the lock held.
  void Redraw();
  // Prints one plain line (not a terminal) or above the rows (terminal).
  void Line(const std::string& text);
  std::mutex& Mutex() { return mutex_; }
  // The rows are drawn below this point from now on.
  void Close();

 private:
  bool terminal_;
  bool drawn_ = false;
  std::mutex mutex_;
  std::vector<ConsoleSink*> sinks_;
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

 private:
  ConsoleBoard& board_;
  std::string port_;
  bool printLog_;
  std::string pending_;  // the part of a log line not yet ended
  std::string status_;
  Rgb colour_ = kColourIdle;
  unsigned max_ = 0, pos_ = 0, success_ = 0, failure_ = 0;
  bool running_ = false;
  std::FILE* log_ = nullptr;
  std::string logPath_;
  std::string logError_;  // the first failed write to the kept log
  std::condition_variable finished_;
};

}  // namespace qzisp::cli
