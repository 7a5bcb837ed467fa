#include "cli/console_sink.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/common/file_io.h"
#include "core/common/format.h"

namespace qzisp::cli {

namespace {

// Columns a code point takes on a terminal: the CJK blocks take two.
unsigned CellWidth(std::uint32_t cp) {
  if (cp < 0x1100) return 1;
  if (cp <= 0x115F || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
      (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
      (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
      (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

}  // namespace

std::string FitToWidth(const std::string& text, unsigned width) {
  std::string out;
  unsigned used = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + n > text.size()) n = text.size() - i;
    std::uint32_t cp = n == 1 ? c : c & (0xFFu >> (n + 1));
    for (size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    const unsigned w = CellWidth(cp);
    if (used + w > width) break;
    out.append(text, i, n);
    used += w;
    i += n;
  }
  return out;
}

ConsoleBoard::ConsoleBoard(bool terminal) : terminal_(terminal) {}

void ConsoleBoard::Size(unsigned& columns, unsigned& rows) const {
  columns = 80;
  rows = 24;
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
}

void ConsoleBoard::Redraw(bool now) {
  if (!terminal_) return;
  // Many ports change many times a second: the screen follows at a calm
  // rate; a change in between is drawn by the next Tick.
  const auto t = std::chrono::steady_clock::now();
  if (!now && drawn_ && t - lastDraw_ < kRedrawPeriod) {
    pending_ = true;
    return;
  }
  pending_ = false;
  lastDraw_ = t;
  unsigned columns, rows;
  Size(columns, rows);
  // One column is kept free: a row that fills the last column would wrap
  // on some terminals. One row is kept free for the cursor below the rows.
  const unsigned width = columns > 1 ? columns - 1 : 1;
  const size_t room = rows > 1 ? rows - 1 : 1;
  std::vector<std::string> lines;
  const size_t shown = sinks_.size() <= room ? sinks_.size() : room - 1;
  for (size_t i = 0; i < shown; ++i) lines.push_back(FitToWidth(sinks_[i]->Row(), width));
  if (shown < sinks_.size()) {
    unsigned running = 0, ok = 0, failed = 0;
    for (size_t i = shown; i < sinks_.size(); ++i) {
      running += sinks_[i]->Running() ? 1 : 0;
      ok += sinks_[i]->Successes();
      failed += sinks_[i]->Failures();
    }
    lines.push_back(FitToWidth(Format("... %zu more ports: %u running, %u ok, %u failed",
                                      sinks_.size() - shown, running, ok, failed),
                               width));
  }
  std::string out;
  // Back to the first row drawn last time, then everything below is cleared,
  // so a resize that changed the number of rows leaves nothing behind.
  if (drawn_ && drawnLines_ > 0) out += Format("\x1b[%zuA", drawnLines_);
  out += "\r\x1b[J";
  for (const auto& l : lines) out += l + "\n";
  drawnLines_ = lines.size();
  drawn_ = true;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void ConsoleBoard::Tick() {
  std::lock_guard lock(mutex_);
  if (pending_) Redraw(true);
}

void ConsoleBoard::Pause(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, most, [this] { return ends_ != endsSeen_; });
  endsSeen_ = ends_;
}

bool ConsoleBoard::NoneRunning() {
  std::lock_guard lock(mutex_);
  return std::none_of(sinks_.begin(), sinks_.end(),
                      [](const ConsoleSink* s) { return s->Running(); });
}

void ConsoleBoard::Ended() {
  ++ends_;
  ended_.notify_all();
}

void ConsoleBoard::Line(const std::string& text) {
  if (terminal_ && drawn_) {
    // Print above the rows, then draw them again below.
    std::string out = drawnLines_ ? Format("\x1b[%zuA", drawnLines_) : std::string();
    out += "\r\x1b[J";
    std::fwrite(out.data(), 1, out.size(), stdout);
    drawn_ = false;
    drawnLines_ = 0;
  }
  // Log lines carry what chips and files said; the kept log has them raw.
  // Tabs are the log's own column separators.
  const std::string shown = EscapeControls(text, true);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
  if (terminal_) Redraw(true);
  std::fflush(stdout);
}

void ConsoleBoard::Close() {
  std::lock_guard lock(mutex_);
  // The last state of every row stays on the screen.
  if (drawn_) Redraw(true);
  drawn_ = false;
  drawnLines_ = 0;
}

ConsoleSink::ConsoleSink(ConsoleBoard& board, std::string port, bool printLog)
    : board_(board), port_(std::move(port)), printLog_(printLog) {}

ConsoleSink::~ConsoleSink() {
  if (log_) std::fclose(log_);
}

bool ConsoleSink::KeepLog(const std::string& path) {
  logPath_ = path;
  const int fd = OpenRegularFileForAppend(path);
  if (fd < 0) return false;
  log_ = ::fdopen(fd, "a");
  if (!log_) ::close(fd);
  return log_ != nullptr;
}

std::string ConsoleSink::OutputError() {
  std::lock_guard lock(board_.Mutex());
  return logError_;
}

std::string ConsoleSink::Row() const {
  constexpr unsigned kWidth = 24;
  // The two are set apart: a new range may come between them.
  const unsigned max = max_.load(std::memory_order_relaxed);
  const unsigned pos = std::min(pos_.load(std::memory_order_relaxed), max);
  const unsigned filled = max ? pos * kWidth / max : 0;
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '.');
  const char* mark = colour_ == kColourSuccess   ? "ok  "
                     : colour_ == kColourFailure ? "FAIL"
                                                 : "    ";
  // Cut by columns, not bytes: a byte cut would split a Chinese character.
  std::string status = EscapeControls(FitToWidth(status_, 48));
  return Format("%-12s [%s] %3u%% %s %u/%u  %s", port_.c_str(), bar.c_str(),
                max ? pos * 100 / max : 0, mark, success_, failure_, status.c_str());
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
  pos_.store(0, std::memory_order_relaxed);
  max_.store(maximum, std::memory_order_relaxed);
}

void ConsoleSink::ProgressPosition(unsigned position) {
  if (pos_.exchange(position, std::memory_order_relaxed) == position) return;
  // Only a terminal shows the bar; redrawing every piece would cost more
  // than the piece itself.
  const unsigned max = max_.load(std::memory_order_relaxed);
  if (!board_.Terminal() || !(max == 0 || position == max || position % 8 == 0)) return;
  std::lock_guard lock(board_.Mutex());
  board_.Redraw();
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
  board_.Ended();
  finished_.notify_all();
}

void ConsoleSink::WaitFinished() {
  std::unique_lock lock(board_.Mutex());
  finished_.wait(lock, [this] { return !running_; });
}

}  // namespace qzisp::cli
