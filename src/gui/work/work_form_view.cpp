#include "gui/work/work_form_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/qzisp_doc.h"
#include "core/transport/device_scan.h"
#include "core/work/line_database.h"
#include "core/work/production_record.h"
#include "core/work/production_run.h"
#include "core/work/programming_task.h"
#include "gui/app/view_registry.h"
#include "gui/work/device_monitor.h"
#include "gui/work/work_dlg.h"

namespace qzisp::gui {
namespace {

QString Str(unsigned id) {
  return QString::fromStdString(LoadString(id));
}

// The day's totals in the profile.
constexpr const char* kTotalsSection = "Totals";
constexpr const char* kTotalsDate = "Date";
constexpr const char* kTotalsPassed = "Passed";
constexpr const char* kTotalsFailed = "Failed";

// The local date the day's totals belong to, as stored ("2026-12-31").
std::string DayText(qint64 julianDay) {
  return QDate::fromJulianDay(julianDay).toString(Qt::ISODate).toStdString();
}

// A stored count: decimal digits only; anything else (a hand edit, a torn
// value) counts as nothing rather than as a number nobody wrote.
unsigned StoredCount(const std::optional<std::string>& text) {
  if (!text) return 0;
  unsigned value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  return ec == std::errc() && ptr == end ? value : 0;
}

// The save dialog of "保存读取的CODE": filter 1 BIN, 2 HEX.
std::optional<std::pair<QString, int>> AskSaveFile(QWidget* parent) {
  const QString bin = QStringLiteral("Bin File(*.bin)");
  const QString hex = QStringLiteral("Hex File(*.hex)");
  QString selected;
  const QString path = QFileDialog::getSaveFileName(parent, QString(), QString(),
                                                    bin + QStringLiteral(";;") + hex, &selected);
  if (path.isEmpty()) return std::nullopt;
  return std::make_pair(path, selected == hex ? 2 : 1);
}

// The line that opens a batch in a kept log file: which program, station,
// model and image the lines after it belong to.
std::string KeptLogHeader(CQZISPDoc& doc, const Profile& profile) {
  std::string model, image;
  doc.Read([&](const DocumentData& d) {
    model = d.ModelName;
    image = d.FilePath;
  });
  std::string station = LineConfig::FromProfile(profile).Station;
  if (station.empty()) station = HostName();
  return std::string("QZ-ISP ") + QZISP_VERSION + ", station " + station + ", model " + model +
         ", image " + (image.empty() ? std::string("-") : image);
}

}  // namespace

CWorkFormView::CWorkFormView(CQZISPDoc& doc, Prompt& prompt, Profile& profile,
                             const ViewRegistry* views, unsigned taskCount, bool administrator,
                             QWidget* parent)
    : QScrollArea(parent), doc_(doc), prompt_(prompt), profile_(profile), panel_(doc, prompt) {
  page_ = new QWidget;
  allBox_ = new QCheckBox(QStringLiteral("All"), page_);
  // Success, fail, clear, port, progress, state: as the rows' columns.
  for (unsigned id : {32u, 33u, 30u, 34u, 35u, 36u}) {
    auto* label = new QLabel(Str(id), page_);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    headers_.push_back(label);
  }
  downloadAll_ = new QPushButton(Str(37), page_);
  readCode_ = new QPushButton(QStringLiteral("读CODE"), page_);
  readOption_ = new QPushButton(QStringLiteral("读OPTION"), page_);
  saveReadCode_ = new QPushButton(QStringLiteral("保存读取的CODE"), page_);
  for (QPushButton* b : {readCode_, readOption_, saveReadCode_}) b->setVisible(administrator);
  totals_ = new QLabel(page_);
  totals_->setObjectName(QStringLiteral("Totals"));
  lineState_ = new QLabel(page_);
  lineState_->setObjectName(QStringLiteral("LineState"));
  lineState_->setWordWrap(true);
  lineState_->hide();
  dayNumber_ = QDate::currentDate().toJulianDay();
  LoadDayTotals();
  // Every batch, the file watch's too, starts with its record and logs ready.
  panel_.beforeStart = [this] { return PrepareProduction(); };
  // Why the watch does not take a version yet goes into the logs and state
  // of the rows it would start: the batch begins on its own once the file is
  // whole, with no dialog waiting for a click.
  panel_.watchNotice = [this](const std::string& text) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const WorkPanel::Row& row = panel_.Rows()[i];
      if (!row.HasPort || !row.Selected || row.Task->Busy()) continue;
      row.Task->Notice(text);
    }
  };

  // The run's series store, chosen once for every row. One that cannot be
  // opened now is opened again by each task at its first chip, which then
  // says why it cannot.
  {
    std::string error;
    run_ = std::make_unique<ProductionRun>();
    if (!run_->Open(profile_.Path(), LineConfig::FromProfile(profile_), error)) error.clear();
  }
  const unsigned n = std::min(taskCount, kMaxTasks);
  for (unsigned i = 0; i < n; ++i) {
    auto* row = new CWorkDlg(i, doc_.LangId, views, page_);
    tasks_.push_back(std::make_unique<ProgrammingTask>(doc_, row->Sink(), i));
    ProgrammingTask* task = tasks_.back().get();
    run_->Configure(*task, &profile_);
    task->SetRepeatGuard(true);
    row->Attach(task);
    panel_.AddTask(task);
    connect(row, &CWorkDlg::selectionClicked, this,
            [this, i](bool on) { OnSelectionClicked(i, on); });
    connect(row, &CWorkDlg::portChosen, this, [this, i](int index) { OnPortChosen(i, index); });
    connect(row, &CWorkDlg::runningChanged, this, &CWorkFormView::OnRowRunning);
    connect(row, &CWorkDlg::runningChanged, this, [this, task](bool running) {
      // A record line or log line that could not be written ends the batch:
      // the row says why, and no other row goes on programming chips whose
      // record is lost.
      if (!running && task->OutputFailed())
        for (auto& t : tasks_)
          if (t.get() != task) t->RequestStop();
    });
    connect(row, &CWorkDlg::countersAdvanced, this, &CWorkFormView::OnCountersAdvanced);
    connect(row, &CWorkDlg::logWriteFailed, this, &CWorkFormView::OnLogWriteFailed);
    connect(row, &CWorkDlg::rowClicked, this, &CWorkFormView::rowClicked);
    row->mayStart = [this, i] { return MayStart(i); };
    rows_.push_back(row);
  }

  connect(allBox_, &QCheckBox::clicked, this, &CWorkFormView::OnAllClicked);
  connect(downloadAll_, &QPushButton::clicked, this, &CWorkFormView::DownloadAll);
  connect(readCode_, &QPushButton::clicked, this,
          [this] { ReadBack(static_cast<int>(ReadBackKind::Code)); });
  connect(readOption_, &QPushButton::clicked, this,
          [this] { ReadBack(static_cast<int>(ReadBackKind::Option)); });
  connect(saveReadCode_, &QPushButton::clicked, this, &CWorkFormView::OnSaveReadCode);
  chooseSaveFile = [this] { return AskSaveFile(this); };

  fileWatch_ = new QTimer(this);
  fileWatch_->setInterval(kFileWatchPeriodMs);
  connect(fileWatch_, &QTimer::timeout, this, &CWorkFormView::WatchFile);
  fileWatch_->start();

  totalsStore_ = new QTimer(this);
  totalsStore_->setSingleShot(true);
  totalsStore_->setInterval(kTotalsStoreDelayMs);
  connect(totalsStore_, &QTimer::timeout, this, &CWorkFormView::FlushDayTotals);

  ShowTotals();
  Layout();
  setWidget(page_);
  setWidgetResizable(false);
  setFrameShape(QFrame::NoFrame);
  ShowRows();
}

CWorkFormView::~CWorkFormView() {
  // Normally the window's close has stopped everything already. Here only
  // the workers' own calls are served: the window around us is going.
  closing_ = true;
  followStop_ = 1;
  if (follower_.joinable()) follower_.join();
  fileWatch_->stop();
  monitor_.reset();
  for (auto& t : tasks_) t->RequestStop();
  WaitForWorkers(false);
  for (auto& t : tasks_) t->Join();
  FlushDayTotals();
}

void CWorkFormView::ShowRows() {
  std::vector<WorkPanel::Row>& rows = panel_.Rows();
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->ShowRow(rows[i]);
  SyncAllBox();
}

void CWorkFormView::SyncAllBox() {
  allBox_->setChecked(panel_.AllSelected());
}

void CWorkFormView::OnAllClicked(bool checked) {
  panel_.SelectAll(checked);
  ShowRows();
}

void CWorkFormView::OnSelectionClicked(unsigned task, bool checked) {
  WorkPanel::Row& row = panel_.Rows()[task];
  // Only a task with a port can be selected; its box is disabled otherwise.
  if (row.HasPort) row.Selected = checked;
  rows_[task]->ShowRow(row);
  SyncAllBox();
}

void CWorkFormView::OnPortChosen(unsigned task, int index) {
  if (!panel_.ChoosePort(task, index, table_, profile_))
    prompt_.Message(ProfileWriteFailure(profile_, doc_.LangId));
  rows_[task]->ShowRow(panel_.Rows()[task]);
  SyncAllBox();
}

void CWorkFormView::UpdatePorts(const std::vector<ScannedPort>& table) {
  table_ = table;
  panel_.UpdatePorts(table_, profile_);
  std::vector<WorkPanel::Row>& rows = panel_.Rows();
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->ShowPorts(table_, rows[i].PortIndex);
  ShowRows();
  // A longer port name widens the port column.
  Layout();
}

void CWorkFormView::Rescan() {
  if (closing_) return;
  UpdatePorts(ScanPorts(profile_));
}

bool CWorkFormView::WatchDevices() {
  if (monitor_) return true;
  auto monitor = std::make_unique<DeviceMonitor>();
  if (!monitor->Start()) return false;
  connect(monitor.get(), &DeviceMonitor::rescanDue, this, &CWorkFormView::Rescan);
  monitor_ = std::move(monitor);
  return true;
}

bool CWorkFormView::Connecting() const {
  return lineState_->isVisibleTo(page_);
}

void CWorkFormView::ShowSeries() {
  if (!run_->HasStore()) return;
  if (!run_->IsLine()) {
    // The machine's own store is a local file: read at once.
    std::string error;
    if (!FollowSeries(doc_, run_->Store(), error)) error.clear();  // said at the next chip
    return;
  }
  // A line database may be slow to answer, or not answer at all: it is read
  // off the user-interface thread, and the window says it is connecting.
  // One reading at a time; it reads the series as it stands when it runs.
  if (follower_.joinable()) {
    if (lineState_->isVisibleTo(page_)) return;
    follower_.join();
  }
  lineState_->setText(Text("正在连接生产线数据库…", "Connecting to the line database…"));
  lineState_->show();
  Layout();
  run_->Store().SetViewStop(&followStop_);
  follower_ = std::thread([this] {
    std::string error;
    const bool ok = FollowSeries(doc_, run_->Store(), error);
    doc_.events().Refresh();
    QMetaObject::invokeMethod(
        this,
        [this, ok, error] {
          if (ok) {
            lineState_->hide();
            Layout();
            return;
          }
          lineState_->setText(
              Text("生产线数据库无法连接:", "The line database cannot be reached:") + "\n" +
              QString::fromStdString(error));
        },
        Qt::QueuedConnection);
  });
}

void CWorkFormView::DownloadAll() {
  if (closing_) return;
  panel_.DownloadAll();
  ShowRefused();
}

void CWorkFormView::StopRunning() {
  for (auto& t : tasks_)
    if (t->Busy()) t->RequestStop();
}

void CWorkFormView::WatchFile() {
  if (closing_) return;
  if (panel_.WatchFile() || !panel_.Refused().empty()) ShowRefused();
}

QString CWorkFormView::Text(const char* zh, const char* en) const {
  return QString::fromUtf8(ByLang(doc_.LangId, zh, en));
}

void CWorkFormView::ShowRefused() {
  for (const auto& [task, holder] : panel_.Refused())
    rows_[task]->ShowRefusal(
        Text("端口已被任务%1使用", "Port in use by task %1").arg(holder, 2, 10, QLatin1Char('0')));
}

bool CWorkFormView::MayStart(unsigned task) {
  if (closing_) return false;
  if (const int holder = panel_.PortHolder(task); holder >= 0) {
    rows_[task]->ShowRefusal(
        Text("端口已被任务%1使用", "Port in use by task %1").arg(holder, 2, 10, QLatin1Char('0')));
    return false;
  }
  // A single row's start: the panel's batch check has not run.
  return PrepareProduction();
}

bool CWorkFormView::PrepareProduction() {
  // Running tasks keep what they started with; only idle ones change.
  std::string path, error;
  switch (run_->SetOutputs(RunOutputs::FromProfile(profile_), !AnyBusy(), path, error)) {
    case ProductionRun::OutputsFault::None:
      break;
    case ProductionRun::OutputsFault::RecordCannotOpen:
      if (run_->LastRefusal() != RecordRefusal::None)
        error = RecordRefusalText(run_->LastRefusal(), doc_.LangId == kLangChinese);
      prompt_.Message(
          Text("无法打开生产记录文件: ", "Cannot open the production record file: ").toStdString() +
          path + "\n" + error);
      return false;
    case ProductionRun::OutputsFault::RecordInUse:
      // A different record while a batch still writes the old one: the new
      // file is taken once every task is idle.
      prompt_.Message(Text("任务运行中, 生产记录文件更改后需等待全部任务结束: ",
                           "The production record changes once every task has ended: ")
                          .toStdString() +
                      path);
      return false;
    case ProductionRun::OutputsFault::LogFolderCannotCreate:
      prompt_.Message(Text("无法创建日志文件夹: ", "Cannot create the log folder: ").toStdString() +
                      path + "\n" + error);
      return false;
  }
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i]->Busy()) continue;
    const QString log = QString::fromStdString(run_->LogPath(Format("LOG%zu.log", i)));
    if (!rows_[i]->KeepLog(log)) {
      prompt_.Message(Text("无法写入日志文件: ", "Cannot write the log file: ").toStdString() +
                      log.toStdString());
      return false;
    }
    if (!log.isEmpty()) rows_[i]->WriteLogHeader(KeptLogHeader(doc_, profile_));
    run_->Configure(*tasks_[i], &profile_);
  }
  return true;
}

void CWorkFormView::OnLogWriteFailed(const QString& path) {
  // A batch whose logs are not kept must not go on unnoticed.
  for (auto& t : tasks_) t->RequestStop();
  prompt_.Message(Text("无法写入日志文件: ", "Cannot write the log file: ").toStdString() +
                  path.toStdString());
}

bool CWorkFormView::AnyRowRunning() const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const CWorkDlg* r) { return r->ShowsRunning(); });
}

void CWorkFormView::OnRowRunning(bool running) {
  const unsigned before = runningRows_;
  runningRows_ = static_cast<unsigned>(std::count_if(
      rows_.begin(), rows_.end(), [](const CWorkDlg* r) { return r->ShowsRunning(); }));
  if (runningRows_ == 0) FlushDayTotals();
  // While the window goes, the forms the signal would unlock may be gone.
  if (closing_) return;
  if (before == 0 && runningRows_ > 0) {
    batch_ = {};
    ShowTotals();
    emit batchRunning(true);
  } else if (before > 0 && runningRows_ == 0) {
    emit batchRunning(false);
  }
  (void)running;
}

void CWorkFormView::LoadDayTotals() {
  std::optional<std::string> date, passed, failed;
  // One read, so the date and the counts belong together.
  for (const auto& [key, value] : profile_.GetSection(kTotalsSection)) {
    if (!date && EqualsNoCase(key, kTotalsDate)) date = value;
    if (!passed && EqualsNoCase(key, kTotalsPassed)) passed = value;
    if (!failed && EqualsNoCase(key, kTotalsFailed)) failed = value;
  }
  day_ = {};
  if (date != DayText(dayNumber_)) return;
  day_.Passed = StoredCount(passed);
  day_.Failed = StoredCount(failed);
}

bool CWorkFormView::StoreDayTotals() {
  const std::string date = DayText(dayNumber_);
  Totals stored;
  const bool written = profile_.Update([&](IniText& ini) {
    // Another instance may have counted since; a stored day that is not
    // today is over and this one starts from zero.
    if (ini.Get(kTotalsSection, kTotalsDate) == date) {
      stored.Passed = StoredCount(ini.Get(kTotalsSection, kTotalsPassed));
      stored.Failed = StoredCount(ini.Get(kTotalsSection, kTotalsFailed));
    }
    stored.Passed += unstored_.Passed;
    stored.Failed += unstored_.Failed;
    ini.Set(kTotalsSection, kTotalsDate, date);
    ini.Set(kTotalsSection, kTotalsPassed, std::to_string(stored.Passed));
    ini.Set(kTotalsSection, kTotalsFailed, std::to_string(stored.Failed));
    return true;
  });
  if (!written) return false;
  day_ = stored;
  unstored_ = {};
  return true;
}

void CWorkFormView::OnCountersAdvanced(unsigned passed, unsigned failed, unsigned unprogrammed) {
  failed -= std::min(failed, unprogrammed);
  if (passed == 0 && failed == 0) return;
  const qint64 today = QDate::currentDate().toJulianDay();
  if (today != dayNumber_) {
    // Yesterday's counts not stored yet go to yesterday; what it could not
    // store stays with it.
    FlushDayTotals();
    dayNumber_ = today;
    day_ = {};
    unstored_ = {};
  }
  batch_.Passed += passed;
  batch_.Failed += failed;
  unstored_.Passed += passed;
  unstored_.Failed += failed;
  // Shown at once; the store adds what other instances counted meanwhile.
  // A profile that cannot be written must not stop production (the
  // production record is what must not fail): the day counts on in memory.
  day_.Passed += passed;
  day_.Failed += failed;
  if (runningRows_ == 0)
    FlushDayTotals();
  else if (!totalsStore_->isActive())
    totalsStore_->start();
  ShowTotals();
}

void CWorkFormView::FlushDayTotals() {
  totalsStore_->stop();
  if (unstored_.Programmed() == 0) return;
  // On failure day_ keeps counting in memory and unstored_ waits for the
  // next store.
  if (StoreDayTotals()) ShowTotals();
}

void CWorkFormView::ShowTotals() {
  auto line = [this](const char* zh, const char* en, const Totals& t) {
    const QString yield = t.Programmed()
                              ? QString::number(100.0 * t.Passed / t.Programmed(), 'f', 1) + u'%'
                              : QStringLiteral("-");
    return Text(zh, en).arg(t.Programmed()).arg(t.Passed).arg(t.Failed).arg(yield);
  };
  totals_->setText(line("本批: 已烧写 %1  通过 %2  失败 %3  良率 %4",
                        "Batch: programmed %1  passed %2  failed %3  yield %4", batch_) +
                   u'\n' +
                   line("今日: 已烧写 %1  通过 %2  失败 %3  良率 %4",
                        "Today: programmed %1  passed %2  failed %3  yield %4", day_));
}

void CWorkFormView::ReadBack(int kind) {
  ProgrammingTask* task = CoreTask(0);
  // The reads use task 0: without it, or while it runs, there is nothing to do.
  if (closing_ || !task || task->Busy()) return;
  task->StartReadBack(static_cast<ReadBackKind>(kind));
}

void CWorkFormView::ReadEeprom() {
  emit eepromReadRequested();
  ReadBack(static_cast<int>(ReadBackKind::Eeprom));
}

void CWorkFormView::OnSaveReadCode() {
  const std::optional<std::pair<QString, int>> choice = chooseSaveFile();
  if (!choice) return;
  SaveReadCode(doc_, choice->first.toStdString(), choice->second, prompt_);
}

bool CWorkFormView::AnyBusy() const {
  return std::any_of(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->Busy(); });
}

void CWorkFormView::StopAllTasks() {
  closing_ = true;
  followStop_ = 1;
  fileWatch_->stop();
  // Clicks held back while we wait must not start a task afterwards.
  page_->setEnabled(false);
  for (auto& t : tasks_) t->RequestStop();
  WaitForWorkers(true);
  for (auto& t : tasks_) t->Join();
}

void CWorkFormView::WaitForWorkers(bool fullEvents) {
  // A busy worker may be waiting for this thread (a question, a document
  // notice; its reports never wait); it waits no more once Busy() is
  // false, so the joins that follow cannot block.
  while (AnyBusy()) {
    if (fullEvents)
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    else
      QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void CWorkFormView::Layout() {
  // Everything is measured in u, the height of the "All" box, so the panel
  // keeps its proportions with any font.
  const int u = allBox_->sizeHint().height();
  // The box column is 3u/2 unless a caption ("All", "00") needs more; header
  // and rows share it so the columns stay aligned.
  int box = std::max(3 * u / 2, allBox_->sizeHint().width());
  int port = 3 * u;
  int state = 6 * u + 20;
  for (CWorkDlg* t : rows_) {
    box = std::max(box, t->BoxWidthFor(u));
    port = std::max(port, t->PortWidthFor(u));
    state = std::max(state, t->StateWidthFor(u));
  }
  allBox_->setGeometry(2 * u / 3, u / 2, box, u);

  const int widths[] = {2 * u + 15, 2 * u, 2 * u + 2, port, 4 * u, state};
  int x = 2 * u / 3 + box;
  // The captions sit on the line of the "All" box.
  const int captionTop = std::max(0, (u - headers_.front()->fontMetrics().height()) / 2);
  for (size_t i = 0; i < headers_.size(); ++i) {
    headers_[i]->setGeometry(x, u / 2, widths[i], 2 * u);
    headers_[i]->setContentsMargins(0, captionTop, 0, 0);
    x += widths[i];
  }
  downloadAll_->setGeometry(x, u / 2, 4 * u + 15, 2 * u);
  const int right = x + 4 * u + 15;

  const int n = static_cast<int>(rows_.size());
  for (int i = 0; i < n; ++i) {
    CWorkDlg* t = rows_[static_cast<size_t>(i)];
    t->SetBoxWidth(box);
    t->SetPortWidth(port);
    t->SetStateWidth(state);
    t->setGeometry(0, 5 * u / 2 + i * u, right, u);
  }

  // While the line database is being reached, its state shares the totals'
  // line (the page keeps its height).
  const int totalsWidth = right - 2 * u / 3;
  const int stateWidth = Connecting() ? totalsWidth / 2 : 0;
  totals_->setGeometry(2 * u / 3, 5 * u / 2 + n * u + u / 2, totalsWidth - stateWidth, 2 * u);
  lineState_->setGeometry(2 * u / 3 + totalsWidth - stateWidth, 5 * u / 2 + n * u + u / 2,
                          stateWidth, 2 * u);
  const int buttonsTop = (n + 6) * u;
  readCode_->setGeometry(2 * u / 3, buttonsTop, 4 * u, 2 * u);
  readOption_->setGeometry(2 * u / 3 + 8 * u, buttonsTop, 4 * u, 2 * u);
  saveReadCode_->setGeometry(2 * u / 3 + 16 * u, buttonsTop, 6 * u, 2 * u);

  // The read-back buttons are there for an administrator only; otherwise
  // the page ends under the totals, leaving the height to the settings.
  const int bottom = !readCode_->isHidden() ? buttonsTop + 2 * u + u / 2
                                            : 5 * u / 2 + n * u + u / 2 + 2 * u + u / 2;
  page_->resize(right + u / 2, bottom);
}

}  // namespace qzisp::gui
