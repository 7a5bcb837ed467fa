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

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "core/common/file_io.h"
#include "gui/app/ui_thread.h"
#include "gui/app/view_registry.h"
#include "core/common/string_table.h"
#include "gui/views/color_static.h"
#include "gui/views/log_edit_view.h"
#include "core/work/programming_task.h"
#include "core/work/task_messages.h"

namespace qzisp::gui {
namespace {

QString Str(unsigned id) { return QString::fromStdString(LoadString(id)); }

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

// The task's reports, applied on the UI thread; a worker's call waits until
// the row shows it. A row that is already gone takes nothing.
class CWorkDlg::RowSink : public TaskSink {
 public:
  explicit RowSink(CWorkDlg* row) : row_(row) {}

  void StatusText(const std::string& text) override {
    Apply([&](CWorkDlg& r) { r.SetStatusText(QString::fromStdString(text)); });
  }
  void StatusColour(Rgb c) override {
    Apply([&](CWorkDlg& r) { r.SetStatusColour(QColor(c.R, c.G, c.B)); });
  }
  void LogAppend(const std::string& text) override {
    Apply([&](CWorkDlg& r) {
      r.WriteKeptLog(text);
      if (!r.views_) return;
      if (CLogEditView* log = r.views_->LogView(r.taskIndex_)) log->AppendLog(text);
    });
  }
  void ProgressRange(unsigned maximum) override {
    // A range of 0..0 would turn the bar into a busy indicator.
    Apply([&](CWorkDlg& r) { r.progress_->setRange(0, static_cast<int>(std::max(maximum, 1u))); });
  }
  void ProgressPosition(unsigned position) override {
    Apply([&](CWorkDlg& r) { r.progress_->setValue(static_cast<int>(position)); });
  }
  void Counters(unsigned success, unsigned failure) override {
    Apply([&](CWorkDlg& r) {
      const unsigned upOk = success > r.successCount_ ? success - r.successCount_ : 0;
      const unsigned upBad = failure > r.failureCount_ ? failure - r.failureCount_ : 0;
      r.SetCounters(success, failure);
      if (upOk || upBad) emit r.countersAdvanced(upOk, upBad);
    });
  }
  void Started() override {
    Apply([](CWorkDlg& r) {
      r.showsRunning_ = true;
      r.download_->setText(QString::fromUtf8(MessagesFor(r.langId_)[kMsgStop]));
      emit r.runningChanged(true);
    });
  }
  void Finished() override {
    Apply([](CWorkDlg& r) {
      r.showsRunning_ = false;
      r.download_->setText(QString::fromUtf8(MessagesFor(r.langId_)[kMsgDownload]));
      if (r.keptLog_) std::fflush(r.keptLog_);
      emit r.runningChanged(false);
    });
  }

 private:
  template <class Fn>
  void Apply(Fn&& fn) {
    RunOnUiThread([&] {
      if (row_) fn(*row_);
    });
  }

  QPointer<CWorkDlg> row_;
};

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
  progress_ = new QProgressBar(this);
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
    if (task_) task_->ClearCounters();
    else SetCounters(0, 0);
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
  if (keptLog_) std::fclose(keptLog_);
}

void CWorkDlg::SetStatusText(const QString& text) {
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
  if (path == keptLogPath_ && (keptLog_ || path.isEmpty())) return true;
  if (keptLog_) std::fclose(keptLog_);
  keptLog_ = nullptr;
  keptLogPath_.clear();
  if (path.isEmpty()) return true;
  const int fd = OpenRegularFileForAppend(QFile::encodeName(path).toStdString());
  keptLog_ = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
  if (fd >= 0 && !keptLog_) ::close(fd);
  if (!keptLog_) return false;
  keptLogPath_ = path;
  return true;
}

QString CWorkDlg::KeptLogPath() const { return keptLogPath_; }

void CWorkDlg::WriteKeptLog(const std::string& text) {
  if (!keptLog_) return;
  // The view's "CLEAR" empties the view only; the file marks the place.
  const std::string out = text == "CLEAR" ? std::string("----\n") : text;
  if (std::fwrite(out.data(), 1, out.size(), keptLog_) == out.size()) return;
  const QString path = keptLogPath_;
  std::fclose(keptLog_);
  keptLog_ = nullptr;
  keptLogPath_.clear();
  emit logWriteFailed(path);
}

TaskSink& CWorkDlg::Sink() { return *sink_; }

void CWorkDlg::ShowRow(const WorkPanel::Row& row) {
  selectBox_->setEnabled(row.HasPort);
  selectBox_->setChecked(row.Selected);
  download_->setEnabled(row.HasPort);
}

void CWorkDlg::ShowPorts(const std::vector<ScannedPort>& table, int index) {
  const QSignalBlocker quiet(portList_);
  portList_->clear();
  for (const ScannedPort& p : table) portList_->addItem(QString::fromStdString(PortDisplayName(p.Entry.Port)));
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
      t.replace(QStringLiteral("%04X"), QStringLiteral("FFFF")).replace(QStringLiteral("%s"), model);
      widestStateText_ = std::max(widestStateText_, metrics.horizontalAdvance(t));
    }
  }
  // The field draws a long text somewhat smaller rather than cut it.
  return std::max({6 * h + 20, widestStateText_ + status_->indent() + 2 * status_->frameWidth() + 4, stateWidth_});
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
    controls[i]->setGeometry(x, 0, w[i], h);
    x += w[i];
  }
  // A pixel above and below keeps the coloured fields of adjacent rows apart.
  status_->setGeometry(status_->geometry().adjusted(0, 1, 0, -1));
}

void CWorkDlg::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutRow(event->size().height());
}

}  // namespace qzisp::gui
