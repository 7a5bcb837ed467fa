#include "gui/work/work_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

#include <QPointer>
#include <QSignalBlocker>

#include <QFile>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "core/common/file_io.h"
#include "core/common/string_table.h"
#include "core/common/time_format.h"
#include "core/work/programming_task.h"
#include "core/work/task_messages.h"
#include "gui/app/ui_thread.h"
#include "gui/app/view_registry.h"
#include "gui/views/color_static.h"
#include "gui/views/log_edit_view.h"
#include "gui/views/progress_bar.h"

namespace qzisp::gui {
namespace {

QString Str(unsigned id) {
  return QString::fromStdString(LoadString(id));
}

// Column widths after the select box, for a box height h: success, failure,
// clear, port, progress, status, download.
constexpr int kColumns = 7;
void ColumnWidths(int h, int (&w)[kColumns]) {
  w[0] = 2 * h + 15;
  w[1] = 2 * h;
  w[2] = 2 * h + 2;
  w[3] = 3 * h;
  w[4] = 4 * h;
  w[5] = 6 * h + 20;
  w[6] = 4 * h + 15;
}

}  // namespace

// The tick that applies the rows' queued reports: one timer for every row,
// running only while some row has reports waiting, so forty busy rows wake
// the UI thread kFlushesPerSecond times a second, not forty times as often.
// Created by the first row (on the UI thread), gone with the last.
class CWorkDlg::ReportPump : public QObject {
 public:
  // Smooth to the eye; every tick repaints the rows that changed, and at
  // forty busy rows those paints are most of the thread's work.
  static constexpr int kFlushesPerSecond = 10;

  ReportPump() {
    timer_.setInterval(1000 / kFlushesPerSecond);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  }

  static std::shared_ptr<ReportPump> Shared() {
    static std::weak_ptr<ReportPump> current;  // UI thread only
    std::shared_ptr<ReportPump> p = current.lock();
    if (!p) current = p = std::make_shared<ReportPump>();
    return p;
  }

  // Any thread: the row has reports waiting.
  void Mark(RowSink* sink, std::atomic<bool>& marked) {
    // Already due at the next tick: forty rows report hundreds of times a
    // chip, and this spares each report the lock all rows share. The tick
    // clears the mark before it takes the row's reports, so a report queued
    // after that finds the mark cleared and marks the row again.
    if (marked.load(std::memory_order_acquire)) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!marked.load(std::memory_order_relaxed)) {
        marked.store(true, std::memory_order_relaxed);
        waiting_.push_back(sink);
      }
      wake = !awake_;
      awake_ = true;
    }
    if (wake)
      QMetaObject::invokeMethod(
          this, [this] { Start(); }, Qt::QueuedConnection);
  }

  // UI thread: a row comes and goes.
  void Register(RowSink* sink) {
    std::lock_guard lock(mutex_);
    live_.push_back(sink);
  }
  void Forget(RowSink* sink) {
    std::lock_guard lock(mutex_);
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), sink), waiting_.end());
    live_.erase(std::remove(live_.begin(), live_.end(), sink), live_.end());
  }

 private:
  void Start() {
    if (timer_.isActive()) return;
    timer_.start();
    Tick();
  }
  void Tick();

  QTimer timer_;
  std::mutex mutex_;
  std::vector<RowSink*> waiting_;
  std::vector<RowSink*> live_;  // a flush may close a row: only live ones are flushed
  bool awake_ = false;          // a tick will come: no need to wake the thread
};

// The task's reports. A worker never waits for the UI thread: its calls are
// queued here and the queue is applied on the UI thread, in order, at the
// report pump's tick, at most 10 times a second (a progress report per
// 32-byte piece would otherwise be hundreds of hand-overs per chip).
// Consecutive reports of the same kind are merged: the latest progress,
// status text, colour and counters stand for the ones before, and log texts
// are appended as one.
// The end of a run is applied at once, with everything before it. Calls on
// the UI thread itself (before a worker starts) apply at once, after what is
// queued.
//
// The kept log file is written by the worker as the texts come, so a line
// that cannot be written is known before the task counts the chip.
//
// The queue lives with the row: posted flushes name the row as their
// receiver, and Qt drops them when the row is destroyed. The form joins the
// workers before its rows go.
class CWorkDlg::RowSink : public TaskSink {
 public:
  explicit RowSink(CWorkDlg* row) : row_(row), pump_(ReportPump::Shared()) {
    pump_->Register(this);
  }
  ~RowSink() override { pump_->Forget(this); }

  void StatusText(const std::string& text) override { Queue({Kind::StatusText, text, {}, 0, 0}); }
  void StatusColour(Rgb c) override { Queue({Kind::StatusColour, {}, c, 0, 0}); }
  void LogAppend(const std::string& text) override {
    WriteKeptLog(text);
    Queue({Kind::Log, text, {}, 0, 0});
  }
  void ProgressRange(unsigned maximum) override {
    Queue({Kind::ProgressRange, {}, {}, maximum, 0});
  }
  void ProgressPosition(unsigned position) override {
    Queue({Kind::ProgressPosition, {}, {}, position, 0});
  }
  void Counters(unsigned success, unsigned failure) override {
    // Read on the worker that just counted: exactly the failures so far
    // that programmed nothing.
    const unsigned unprogrammed = row_->task_ ? row_->task_->UnprogrammedCount() : 0;
    Queue({Kind::Counters, {}, {}, success, failure, unprogrammed});
  }
  void Started() override { Queue({Kind::Started, {}, {}, 0, 0}); }
  void Finished() override {
    {
      std::lock_guard lock(logMutex_);
      if (logError_.empty() && row_->keptLog_ && std::fflush(row_->keptLog_) != 0) LogFailed();
    }
    Queue({Kind::Finished, {}, {}, 0, 0});
  }
  std::string OutputError() override {
    std::lock_guard lock(logMutex_);
    if (logError_.empty() && row_->keptLog_ && std::fflush(row_->keptLog_) != 0) LogFailed();
    return logError_;
  }

  // UI thread: applies everything queued so far. At the pump's tick the
  // log lines of a log not shown may wait a little (see AppendLogLater);
  // otherwise every line is in the log when this returns.
  void Flush(bool tick = false) {
    std::vector<Report> reports;
    {
      std::lock_guard lock(mutex_);
      reports.swap(queue_);
    }
    for (const Report& r : reports) Apply(r, tick);
    if (tick) return;
    if (CLogEditView* log = Log()) log->FlushPending();
  }

  // UI thread: the kept log file; see CWorkDlg::KeepLog.
  bool KeepLog(const QString& path) {
    std::lock_guard lock(logMutex_);
    CWorkDlg& r = *row_;
    if (path == r.keptLogPath_ && (r.keptLog_ || path.isEmpty())) return true;
    if (r.keptLog_) std::fclose(r.keptLog_);
    r.keptLog_ = nullptr;
    r.keptLogPath_.clear();
    logError_.clear();
    if (path.isEmpty()) return true;
    // A FIFO or a device is refused, not waited on or written into.
    const int fd = OpenRegularFileForAppend(QFile::encodeName(path).toStdString());
    r.keptLog_ = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (fd >= 0 && !r.keptLog_) ::close(fd);
    if (!r.keptLog_) return false;
    r.keptLogPath_ = path;
    atLineStart_ = true;
    return true;
  }
  QString KeptLogPath() {
    std::lock_guard lock(logMutex_);
    return row_->keptLogPath_;
  }
  void CloseKeptLog() {
    std::lock_guard lock(logMutex_);
    if (row_->keptLog_) std::fclose(row_->keptLog_);
    row_->keptLog_ = nullptr;
  }

 private:
  friend class ReportPump;
  friend class CWorkDlg;
  enum class Kind {
    StatusText,
    StatusColour,
    Log,
    ProgressRange,
    ProgressPosition,
    Counters,
    Started,
    Finished
  };
  struct Report {
    Kind kind;
    std::string text;
    Rgb colour{};
    unsigned a = 0, b = 0, c = 0;
  };

  void Queue(Report report) {
    if (OnUiThread()) {
      Flush();
      Apply(report);
      return;
    }
    const bool last = report.kind == Kind::Finished;
    {
      std::lock_guard lock(mutex_);
      Merge(std::move(report));
    }
    if (last) {
      QMetaObject::invokeMethod(
          row_, [this] { Flush(); }, Qt::QueuedConnection);
      return;
    }
    pump_->Mark(this, marked_);
  }

  // Under mutex_.
  void Merge(Report report) {
    if (!queue_.empty()) {
      Report& back = queue_.back();
      if (back.kind == report.kind) {
        switch (report.kind) {
          case Kind::StatusText:
          case Kind::StatusColour:
          case Kind::ProgressRange:
          case Kind::ProgressPosition:
          case Kind::Counters:
            back = std::move(report);
            return;
          case Kind::Log:
            // "CLEAR" empties the view: never merged, nor made by merging.
            if (back.text != "CLEAR" && report.text != "CLEAR" &&
                back.text + report.text != "CLEAR") {
              back.text += report.text;
              return;
            }
            break;
          case Kind::Started:
          case Kind::Finished:
            break;
        }
      }
    }
    queue_.push_back(std::move(report));
  }

  CLogEditView* Log() const {
    return row_->views_ ? row_->views_->LogView(row_->taskIndex_) : nullptr;
  }

  void Apply(const Report& report, bool tick = false) {
    CWorkDlg& r = *row_;
    switch (report.kind) {
      case Kind::StatusText:
        r.SetStatusText(QString::fromStdString(report.text));
        break;
      case Kind::StatusColour:
        r.SetStatusColour(QColor(report.colour.R, report.colour.G, report.colour.B));
        break;
      case Kind::Log:
        if (CLogEditView* log = Log()) {
          if (tick)
            log->AppendLogLater(report.text);
          else
            log->AppendLog(report.text);
        }
        break;
      case Kind::ProgressRange:
        // A range of 0..0 would turn the bar into a busy indicator.
        r.progress_->setRange(0, static_cast<int>(std::max(report.a, 1u)));
        break;
      case Kind::ProgressPosition:
        r.progress_->SetValueLater(static_cast<int>(report.a));
        break;
      case Kind::Counters: {
        const unsigned upOk = report.a > r.successCount_ ? report.a - r.successCount_ : 0;
        const unsigned upBad = report.b > r.failureCount_ ? report.b - r.failureCount_ : 0;
        const unsigned upNone =
            std::min(upBad, report.c > r.unprogrammedCount_ ? report.c - r.unprogrammedCount_ : 0);
        r.unprogrammedCount_ = report.c;
        r.SetCounters(report.a, report.b);
        if (upOk || upBad) emit r.countersAdvanced(upOk, upBad, upNone);
        break;
      }
      case Kind::Started:
        r.showsRunning_ = true;
        r.download_->setText(QString::fromUtf8(MessagesFor(r.langId_)[kMsgStop]));
        emit r.runningChanged(true);
        break;
      case Kind::Finished:
        // The run's last lines are in its log when the row shows the end.
        if (CLogEditView* log = Log()) log->FlushPending();
        r.showsRunning_ = false;
        r.download_->setText(QString::fromUtf8(MessagesFor(r.langId_)[kMsgDownload]));
        emit r.runningChanged(false);
        break;
    }
  }

  // Any thread: the text into the kept log file.
  void WriteKeptLog(const std::string& text) {
    std::lock_guard lock(logMutex_);
    std::FILE* f = row_->keptLog_;
    if (!f || !logError_.empty()) return;
    // The view's "CLEAR" empties the view only; the file marks the place.
    const std::string out = Dated(text == "CLEAR" ? std::string("----\n") : text);
    if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) LogFailed();
  }

  // UI thread: a header line into the kept log file, on a line of its own.
  void WriteKeptLogHeader(const std::string& header) {
    std::lock_guard lock(logMutex_);
    std::FILE* f = row_->keptLog_;
    if (!f || !logError_.empty()) return;
    std::string out = atLineStart_ ? std::string() : std::string("\n");
    atLineStart_ = true;
    out += Dated(FormatLocalTime(std::time(nullptr), "%H:%M:%S ==== ") + header + "\n");
    if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) LogFailed();
  }

  // Under logMutex_: the text with the local date before every line, so a
  // file kept over many days still says when each line was written. The
  // lines' own stamps carry the time only.
  std::string Dated(const std::string& text) {
    const std::string date = FormatLocalTime(std::time(nullptr), "%Y-%m-%d ");
    std::string out;
    out.reserve(text.size() + date.size());
    for (const char c : text) {
      if (atLineStart_) out += date;
      out += c;
      atLineStart_ = c == '\n';
    }
    return out;
  }

  // Under logMutex_: the file is given up, the task told through
  // OutputError and the form through logWriteFailed.
  void LogFailed() {
    CWorkDlg& r = *row_;
    const QString path = r.keptLogPath_;
    std::fclose(r.keptLog_);
    r.keptLog_ = nullptr;
    r.keptLogPath_.clear();
    logError_ =
        std::string(ByLang(r.langId_, "无法写入日志文件: ", "Cannot write the log file: ")) +
        path.toStdString();
    CWorkDlg* row = row_;
    QMetaObject::invokeMethod(
        row_, [row, path] { emit row->logWriteFailed(path); }, Qt::QueuedConnection);
  }

  CWorkDlg* const row_;
  std::mutex mutex_;
  std::vector<Report> queue_;
  std::shared_ptr<ReportPump> pump_;
  // Waiting for the pump's tick; set and cleared under the pump's mutex.
  std::atomic<bool> marked_{false};
  std::mutex logMutex_;  // the kept log file, logError_ and atLineStart_
  std::string logError_;
  bool atLineStart_ = true;  // the kept file's next byte begins a line
};

void CWorkDlg::ReportPump::Tick() {
  std::vector<RowSink*> due;
  {
    std::lock_guard lock(mutex_);
    due.swap(waiting_);
    for (RowSink* s : due) s->marked_.store(false, std::memory_order_release);
    if (due.empty()) {
      awake_ = false;
      timer_.stop();
      return;
    }
  }
  for (RowSink* s : due) {
    {
      std::lock_guard lock(mutex_);
      if (std::find(live_.begin(), live_.end(), s) == live_.end()) continue;
    }
    s->Flush(true);
  }
}

CWorkDlg::CWorkDlg(unsigned taskIndex, std::uint16_t langId, const ViewRegistry* views,
                   QWidget* parent)
    : QWidget(parent),
      taskIndex_(taskIndex),
      langId_(langId),
      views_(views),
      sink_(std::make_unique<RowSink>(this)) {
  selectBox_ = new QCheckBox(QString::asprintf("%02u", taskIndex), this);
  // Without a port a task cannot run; the port scan enables the box.
  selectBox_->setEnabled(false);
  successText_ = new QLabel(QStringLiteral("0"), this);
  failureText_ = new QLabel(QStringLiteral("0"), this);
  clearButton_ = new QPushButton(Str(30), this);
  portList_ = new QComboBox(this);
  portList_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  portList_->setMinimumContentsLength(5);  // "COM99"
  progress_ = new CProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  status_ = new CColorStatic(this);
  status_->SetBackColor(kStatusCreated);
  status_->SetBrush(kStatusCreated);
  download_ = new QPushButton(QString::fromUtf8(MessagesFor(langId)[kMsgDownload]), this);
  download_->setEnabled(false);

  for (QLabel* l : {successText_, failureText_}) l->setAlignment(Qt::AlignCenter);

  connect(selectBox_, &QCheckBox::clicked, this, &CWorkDlg::selectionClicked);
  connect(clearButton_, &QPushButton::clicked, this, [this] {
    if (task_)
      task_->ClearCounters();
    else
      SetCounters(0, 0);
  });
  connect(download_, &QPushButton::clicked, this, &CWorkDlg::OnDownload);
  connect(portList_, &QComboBox::activated, this, &CWorkDlg::portChosen);

  // A click on any of the row's controls (they take the mouse themselves)
  // brings up the row's log.
  for (QWidget* w : {static_cast<QWidget*>(selectBox_), static_cast<QWidget*>(successText_),
                     static_cast<QWidget*>(failureText_), static_cast<QWidget*>(clearButton_),
                     static_cast<QWidget*>(portList_), static_cast<QWidget*>(progress_),
                     static_cast<QWidget*>(status_), static_cast<QWidget*>(download_)})
    w->installEventFilter(this);
  installEventFilter(this);

  LayoutRow(selectBox_->sizeHint().height());
}

bool CWorkDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) emit rowClicked(taskIndex_);
  return QWidget::eventFilter(watched, event);
}

void CWorkDlg::SetCounters(unsigned success, unsigned failure) {
  successCount_ = success;
  failureCount_ = failure;
  successText_->setText(QString::number(success));
  failureText_->setText(QString::number(failure));
}

void CWorkDlg::SetStatusColour(const QColor& colour) {
  status_->SetBackColor(colour);
  status_->SetBrush(colour);
}

CWorkDlg::~CWorkDlg() {
  sink_->CloseKeptLog();
}

void CWorkDlg::SetStatusText(const QString& text) {
  if (text == status_->text()) return;  // a tooltip change is an event of its own
  status_->setText(text);
  // The column is narrow for the longer English texts: the whole text is
  // always one hover away.
  status_->setToolTip(text);
}

void CWorkDlg::ShowRefusal(const QString& reason) {
  SetStatusColour(kStatusFailure);
  SetStatusText(reason);
}

bool CWorkDlg::KeepLog(const QString& path) {
  return sink_->KeepLog(path);
}

void CWorkDlg::WriteLogHeader(const std::string& header) {
  sink_->WriteKeptLogHeader(header);
}

QString CWorkDlg::KeptLogPath() const {
  return sink_->KeptLogPath();
}

void CWorkDlg::FlushReports() {
  sink_->Flush();
}

TaskSink& CWorkDlg::Sink() {
  return *sink_;
}

void CWorkDlg::ShowRow(const WorkPanel::Row& row) {
  selectBox_->setEnabled(row.HasPort);
  selectBox_->setChecked(row.Selected);
  download_->setEnabled(row.HasPort);
}

void CWorkDlg::ShowPorts(const std::vector<ScannedPort>& table, int index) {
  const QSignalBlocker quiet(portList_);
  portList_->clear();
  for (const ScannedPort& p : table)
    portList_->addItem(QString::fromStdString(PortDisplayName(p.Entry.Port)));
  portList_->setCurrentIndex(index);
}

void CWorkDlg::OnDownload() {
  if (!task_) return;
  if (!task_->Busy() && mayStart && !mayStart()) return;
  task_->OnDownload();
}

int CWorkDlg::PortWidthFor(int h) const {
  // The list sizes itself to its longest name, two-digit ports at least.
  return std::max(3 * h, portList_->sizeHint().width());
}

void CWorkDlg::SetPortWidth(int width) {
  portWidth_ = width;
  LayoutRow(height() > 0 ? height() : selectBox_->sizeHint().height());
}

int CWorkDlg::BoxWidthFor(int h) const {
  return std::max({3 * h / 2, selectBox_->sizeHint().width(), boxWidth_});
}

int CWorkDlg::StateWidthFor(int h) const {
  // The texts are the row's language's and the font is the field's: they
  // are measured again only when the font has changed (the style's polish).
  if (widestStateText_ < 0 || measuredFont_ != status_->font()) {
    measuredFont_ = status_->font();
    // Measured in the smallest font the field draws a long text in.
    const QFontMetrics metrics(status_->Scaled(CColorStatic::kSmallestScale));
    const TaskMessages& texts = MessagesFor(langId_);
    // A model name of typical length stands in for the one a text names.
    const QString model = QStringLiteral("QZ00000000T0");
    widestStateText_ = 0;
    for (unsigned i = 0; i < kTaskMessageCount; ++i) {
      QString t = QString::fromUtf8(texts[i]);
      t.replace(QStringLiteral("%04X"), QStringLiteral("FFFF"))
          .replace(QStringLiteral("%s"), model);
      widestStateText_ = std::max(widestStateText_, metrics.horizontalAdvance(t));
    }
  }
  // The field draws a long text somewhat smaller rather than cut it.
  return std::max({6 * h + 20, widestStateText_ + status_->indent() + 2 * status_->frameWidth() + 4,
                   stateWidth_});
}

void CWorkDlg::SetStateWidth(int width) {
  stateWidth_ = width;
  LayoutRow(height() > 0 ? height() : selectBox_->sizeHint().height());
}

void CWorkDlg::SetBoxWidth(int width) {
  boxWidth_ = width;
  LayoutRow(height() > 0 ? height() : selectBox_->sizeHint().height());
}

void CWorkDlg::LayoutRow(int h) {
  int w[kColumns];
  ColumnWidths(h, w);
  w[3] = std::max(PortWidthFor(h), portWidth_);
  w[5] = StateWidthFor(h);
  int x = 2 * h / 3;
  const int box = BoxWidthFor(h);
  selectBox_->setGeometry(x, 0, box, h);
  x += box;
  QWidget* controls[kColumns] = {successText_, failureText_, clearButton_, portList_,
                                 progress_,    status_,      download_};
  for (int i = 0; i < kColumns; ++i) {
    QRect cell(x, 0, w[i], h);
    // A pixel above and below keeps the coloured fields of adjacent rows apart.
    if (controls[i] == status_) cell.adjust(0, 1, 0, -1);
    // A label whose text changes asks its parent to lay it out again (a
    // posted event per new text: the status and the counters of forty rows
    // during a batch); the row places its cells itself, so the labels' size
    // is fixed to their cells and they ask nothing.
    if (qobject_cast<QLabel*>(controls[i])) controls[i]->setFixedSize(cell.size());
    controls[i]->setGeometry(cell);
    x += w[i];
  }
}

void CWorkDlg::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutRow(event->size().height());
}

}  // namespace qzisp::gui
