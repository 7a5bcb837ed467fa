#include "cli/console_sink.h"

#include <cerrno>
#include <cstring>

#include "core/common/format.h"

namespace qzisp::cli {

void ConsoleBoard::Redraw() {
  if (!terminal_) return;
  std::string out;
  if (drawn_) out += Format("\x1b[%zuA", sinks_.size());
  for (auto* s : sinks_) out += "\r\x1b[K" + s->Row() + "\n";
  drawn_ = true;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void ConsoleBoard::Line(const std::string& text) {
  if (terminal_ && drawn_) {
    // Print above the rows, then draw them again below.
    std::string out = Format("\x1b[%zuA", sinks_.size());
    for (size_t i = 0; i < sinks_.size(); ++i) out += "\r\x1b[K\n";
    out += Format("\x1b[%zuA", sinks_.size());
    std::fwrite(out.data(), 1, out.size(), stdout);
    drawn_ = false;
  }
  // Log lines carry what chips and files said; the kept log has them raw.
  // Tabs are the log's own column separators.
  const std::string shown = EscapeControls(text, true);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
  if (terminal_) Redraw();
  std::fflush(stdout);
}

void ConsoleBoard::Close() { drawn_ = false; }

ConsoleSink::ConsoleSink(ConsoleBoard& board, std::string port, bool printLog)
    : board_(board), port_(std::move(port)), printLog_(printLog) {}

ConsoleSink::~ConsoleSink() {
  if (log_) std::fclose(log_);
}

bool ConsoleSink::KeepLog(const std::string& path) {
  log_ = std::fopen(path.c_str(), "a");
  logPath_ = path;
  return log_ != nullptr;
}

std::string ConsoleSink::OutputError() {
  std::lock_guard lock(board_.Mutex());
  return logError_;
}

std::string ConsoleSink::Row() const {
  constexpr unsigned kWidth = 24;
  const unsigned filled = max_ ? pos_ * kWidth / max_ : 0;
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '.');
  const char* mark = colour_ == kColourSuccess ? "ok  " : colour_ == kColourFailure ? "FAIL" : "    ";
  std::string status = EscapeControls(status_.size() > 48 ? status_.substr(0, 48) : status_);
  return Format("%-12s [%s] %3u%% %s %u/%u  %s", port_.c_str(), bar.c_str(),
                max_ ? pos_ * 100 / max_ : 0, mark, success_, failure_, status.c_str());
}

void ConsoleSink::StatusText(const std::string& text) {
  std::lock_guard lock(board_.Mutex());
  status_ = text;
  board_.Redraw();
}

void ConsoleSink::StatusColour(Rgb colour) {
  std::lock_guard lock(board_.Mutex());
  colour_ = colour;
  board_.Redraw();
}

void ConsoleSink::LogAppend(const std::string& text) {
  std::lock_guard lock(board_.Mutex());
  if (text == "CLEAR") {
    // The console keeps everything; the kept log marks where the view was cleared.
    if (log_ && std::fputs("----\n", log_) < 0 && logError_.empty())
      logError_ = Format("cannot write the log %s: %s", logPath_.c_str(), std::strerror(errno));
    return;
  }
  pending_ += text;
  size_t end;
  while ((end = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (log_) {
      // Each line goes to the disk before the next step: a line that does
      // not get there is known at once.
      const bool written = std::fputs(line.c_str(), log_) >= 0 && std::fputc('\n', log_) != EOF &&
                           std::fflush(log_) == 0;
      if (!written && logError_.empty())
        logError_ = Format("cannot write the log %s: %s", logPath_.c_str(), std::strerror(errno));
    }
    if (printLog_) board_.Line("[" + port_ + "] " + line);
  }
}

void ConsoleSink::ProgressRange(unsigned maximum) {
  std::lock_guard lock(board_.Mutex());
  max_ = maximum;
  pos_ = 0;
}

void ConsoleSink::ProgressPosition(unsigned position) {
  std::lock_guard lock(board_.Mutex());
  if (position == pos_) return;
  pos_ = position;
  // Redrawing every piece would cost more than the piece itself.
  if (max_ == 0 || position == max_ || position % 8 == 0) board_.Redraw();
}

void ConsoleSink::Counters(unsigned success, unsigned failure) {
  std::lock_guard lock(board_.Mutex());
  success_ = success;
  failure_ = failure;
  board_.Redraw();
}

void ConsoleSink::Started() {
  std::lock_guard lock(board_.Mutex());
  running_ = true;
}

void ConsoleSink::Finished() {
  std::lock_guard lock(board_.Mutex());
  running_ = false;
  board_.Redraw();
  finished_.notify_all();
}

void ConsoleSink::WaitFinished() {
  std::unique_lock lock(board_.Mutex());
  finished_.wait(lock, [this] { return !running_; });
}

}  // namespace qzisp::cli
