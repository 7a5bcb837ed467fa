#include "gui/work/socket_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <mutex>

#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/work/production_record.h"
#include "core/work/programming_task.h"
#include "gui/views/color_static.h"
#include "gui/work/station_sound.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"

namespace qzisp::gui {
namespace {

constexpr const char* kAlarmKey = "Alarm";

// The tile's own colours: the row's, and a pale red for the flash.
const QColor kTileNoPort{200, 200, 200};
const QColor kTileFlash{255, 215, 215};

// Tiles are wider than high; this is the shape the grid aims for.
constexpr double kTileAspect = 1.4;

}  // namespace

// The serial numbers the workers report, per task.
struct SocketView::Reported {
  std::mutex mutex;
  std::vector<QString> serials;
};

SocketTile::SocketTile(unsigned index, std::uint16_t langId, QWidget* parent)
    : QWidget(parent), index_(index), langId_(langId) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setObjectName(QStringLiteral("Socket%1").arg(index));
}

void SocketTile::Show(const TileState& state) {
  const bool changed = state.State != state_.State || state.Port != state_.Port ||
                       state.Detail != state_.Detail || state.Serial != state_.Serial ||
                       state.Progress != state_.Progress || state.Maximum != state_.Maximum;
  state_ = state;
  if (state_.State != TileState::Kind::Failed) flashing_ = false;
  if (changed) {
    setToolTip(state_.Detail);
    update();
  }
}

void SocketTile::SetFlashing(bool on) {
  flashing_ = on && state_.State == TileState::Kind::Failed;
  flashPhase_ = false;
  update();
}

void SocketTile::ToggleFlash() {
  if (!flashing_) return;
  flashPhase_ = !flashPhase_;
  update();
}

QString SocketTile::Word() const {
  auto text = [this](const char* zh, const char* en) {
    return QString::fromUtf8(ByLang(langId_, zh, en));
  };
  switch (state_.State) {
    case TileState::Kind::NoPort:
      return text("无端口", "NO PORT");
    case TileState::Kind::Idle:
      return text("就绪", "READY");
    case TileState::Kind::Running:
      return QStringLiteral("%1%").arg(state_.Maximum > 0 ? 100 * state_.Progress / state_.Maximum
                                                          : 0);
    case TileState::Kind::NextChip:
      return text("换片", "NEXT");
    case TileState::Kind::Passed:
      return text("通过", "PASS");
    case TileState::Kind::Failed:
      return text("失败", "FAIL");
  }
  return {};
}

QColor SocketTile::Background() const {
  switch (state_.State) {
    case TileState::Kind::NoPort:
      return kTileNoPort;
    case TileState::Kind::Idle:
      return kStatusCreated;
    case TileState::Kind::Running:
      return kStatusRunning;
    case TileState::Kind::NextChip:
      return kStatusCreated;
    case TileState::Kind::Passed:
      return kStatusSuccess;
    case TileState::Kind::Failed:
      return flashing_ && flashPhase_ ? kTileFlash : kStatusFailure;
  }
  return kTileNoPort;
}

int SocketTile::WordPixelHeight() const {
  // As large as the tile's middle allows, and no wider than the tile.
  const QString word = Word();
  int px = std::max(8, height() * 2 / 5);
  QFont f = font();
  f.setBold(true);
  for (; px > 8; --px) {
    f.setPixelSize(px);
    if (QFontMetrics(f).horizontalAdvance(word) <= width() * 9 / 10) break;
  }
  return px;
}

void SocketTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  const QColor back = Background();
  p.fillRect(r, back);
  p.setPen(QColor(60, 60, 60));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  // White on the dark green and red, black on the light colours.
  const bool dark = back.lightness() < 110 || back == kStatusFailure;
  const QColor ink = dark ? Qt::white : Qt::black;
  p.setPen(ink);

  const int h = r.height();
  const int line = std::max(8, h / 8);
  QFont small = font();
  small.setPixelSize(line);
  QFont port = small;
  port.setBold(true);

  const int pad = std::max(2, h / 20);
  const QRect top(r.left() + pad, r.top() + pad, r.width() - 2 * pad, line + 2);
  p.setFont(port);
  p.drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
             QString::asprintf("%02u ", index_) + state_.Port);

  QFont big = font();
  big.setBold(true);
  big.setPixelSize(WordPixelHeight());
  p.setFont(big);
  const QRect middle(r.left(), top.bottom(), r.width(), h * 11 / 20);
  p.drawText(middle, Qt::AlignCenter, Word());

  // The serial number of the last chip, or else what the row says.
  p.setFont(small);
  const int barHeight = std::max(3, h / 14);
  const QRect bottom(r.left() + pad, r.bottom() - pad - barHeight - line - 2, r.width() - 2 * pad,
                     line + 2);
  const QString info =
      !state_.Serial.isEmpty() ? QStringLiteral("SN ") + state_.Serial : state_.Detail;
  // A serial number is shown whole, in a smaller font where it must be; a
  // long state text is cut (the tooltip has it).
  if (!state_.Serial.isEmpty()) {
    // A few pixels to spare: eliding measures a little differently.
    for (int px = line; px > 7 && QFontMetrics(small).horizontalAdvance(info) > bottom.width() - 4;
         --px)
      small.setPixelSize(px - 1);
    p.setFont(small);
  }
  p.drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(small).elidedText(info, Qt::ElideRight, bottom.width()));

  const QRect bar(r.left() + pad, r.bottom() - pad - barHeight, r.width() - 2 * pad, barHeight);
  p.fillRect(bar, back.darker(130));
  if (state_.Maximum > 0 && state_.Progress > 0) {
    QRect done = bar;
    done.setWidth(bar.width() * std::min(state_.Progress, state_.Maximum) / state_.Maximum);
    p.fillRect(done, dark ? QColor(Qt::white) : QColor(30, 90, 200));
  }
}

SocketView::SocketView(CWorkFormView& work, Profile& profile, std::uint16_t langId, QWidget* parent)
    : QWidget(parent),
      work_(work),
      profile_(profile),
      langId_(langId),
      reported_(std::make_shared<Reported>()) {
  setObjectName(QStringLiteral("SocketView"));
  auto text = [langId](const char* zh, const char* en) {
    return QString::fromUtf8(ByLang(langId, zh, en));
  };
  bar_ = new QWidget(this);
  totals_ = new QLabel(bar_);
  totals_->setObjectName(QStringLiteral("SocketTotals"));
  start_ = new QPushButton(text("全部开始", "Start all"), bar_);
  stop_ = new QPushButton(text("全部停止 (Esc)", "Stop all (Esc)"), bar_);
  alarm_ = new QCheckBox(text("声音报警", "Alarm sound"), bar_);
  alarm_->setChecked(AlarmOn());
  {
    // The totals are read from the floor too.
    QFont f = totals_->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    totals_->setFont(f);
  }
  for (QPushButton* b : {start_, stop_}) {
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    // Enter and Space belong to the whole window's "Download All".
    b->setFocusPolicy(Qt::NoFocus);
  }
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(4, 2, 4, 2);
  row->addWidget(totals_, 1);
  row->addWidget(alarm_);
  row->addWidget(start_);
  row->addWidget(stop_);

  connect(start_, &QPushButton::clicked, &work_, &CWorkFormView::DownloadAll);
  connect(stop_, &QPushButton::clicked, &work_, &CWorkFormView::StopRunning);
  connect(alarm_, &QCheckBox::toggled, this, [this](bool on) {
    // An alarm setting that cannot be stored holds for this run.
    (void)profile_.WriteInt("Settings", kAlarmKey, on ? 1 : 0);
  });

  reported_->serials.resize(work_.TaskCount());
  for (unsigned i = 0; i < work_.TaskCount(); ++i) {
    tiles_.push_back(new SocketTile(i, langId_, this));
    if (CWorkDlg* r = work_.Task(i)) {
      connect(r, &CWorkDlg::countersAdvanced, this, [this, i](unsigned passed, unsigned failed) {
        OnCountersAdvanced(i, passed, failed);
      });
    }
    if (ProgrammingTask* task = work_.CoreTask(i)) {
      // Called on the task's worker: only the hand-over happens here.
      task->SetCycleObserver([shared = reported_, i](const CycleRecord& record) {
        // A number found lost belongs to an earlier chip, not this socket's.
        if (record.SerialNumber.empty() || record.Interrupted) return;
        std::lock_guard lock(shared->mutex);
        shared->serials[i] = QString::fromStdString(record.SerialNumber);
      });
    }
  }
  flashLeft_.assign(tiles_.size(), 0);
  connect(&work_, &CWorkFormView::batchRunning, this, &SocketView::OnBatchRunning);

  play = [this](Sound s) {
    Tones().Play(s == Sound::Failure ? StationSound::Tone::Alarm : StationSound::Tone::Pass);
  };

  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  connect(refresh_, &QTimer::timeout, this, &SocketView::Refresh);
  flash_ = new QTimer(this);
  flash_->setInterval(kFlashMs);
  connect(flash_, &QTimer::timeout, this, &SocketView::OnFlashTick);
  Refresh();
}

SocketView::~SocketView() {
  // The tasks may outlive the view: their observers keep only the shared
  // hand-over, which stays valid for them.
}

StationSound& SocketView::Tones() {
  if (!sound_) SetSound(new StationSound(langId_));
  return *sound_;
}

void SocketView::SetSound(StationSound* sound) {
  delete sound_;
  sound_ = sound;
  sound_->setParent(this);
  sound_->note = [this](const QString& text) {
    if (soundNote) soundNote(text);
  };
}

bool SocketView::AlarmOn() const {
  return profile_.GetInt("Settings", kAlarmKey, 1) != 0;
}

void SocketView::Ring(Sound s) {
  if (alarm_->isChecked() && play) play(s);
}

void SocketView::Refresh() {
  std::vector<QString> serials;
  {
    std::lock_guard lock(reported_->mutex);
    serials = reported_->serials;
  }
  for (unsigned i = 0; i < tiles_.size(); ++i) {
    const CWorkDlg* row = work_.Task(i);
    if (!row) continue;
    TileState s;
    const bool hasPort = row->SelectBox()->isEnabled();
    s.Port = hasPort ? row->PortList()->currentText() : QString();
    s.Detail = row->StatusField()->text();
    s.Serial = serials[i];
    s.Progress = row->Progress()->value() - row->Progress()->minimum();
    s.Maximum = std::max(1, row->Progress()->maximum() - row->Progress()->minimum());
    // The row's colour says how the last cycle ended; a row between two
    // cycles of a repeating run still shows the last one.
    const QColor colour = row->StatusField()->Brush();
    if (colour == kStatusSuccess)
      s.State = TileState::Kind::Passed;
    else if (colour == kStatusFailure)
      s.State = TileState::Kind::Failed;
    else if (row->ShowsRunning())
      // A repeating socket waiting for its chip to be swapped shows the
      // idle colour while it runs.
      s.State = colour == kStatusCreated ? TileState::Kind::NextChip : TileState::Kind::Running;
    else
      s.State = hasPort ? TileState::Kind::Idle : TileState::Kind::NoPort;
    tiles_[i]->Show(s);
    // The failure is counted before the row turns red: the flash begins
    // with the red.
    if (s.State == TileState::Kind::Passed || s.State == TileState::Kind::Idle) flashLeft_[i] = 0;
    if (s.State == TileState::Kind::Failed && flashLeft_[i] > 0 && !tiles_[i]->Flashing()) {
      tiles_[i]->SetFlashing(true);
      if (!flash_->isActive()) flash_->start();
    }
  }
  totals_->setText(work_.TotalsText()->text());
}

void SocketView::OnCountersAdvanced(unsigned task, unsigned passed, unsigned failed) {
  (void)passed;
  if (failed == 0 || task >= tiles_.size()) return;
  batchFailed_ = true;
  flashLeft_[task] = kFlashTicks;
  Refresh();
  Ring(Sound::Failure);
}

void SocketView::OnFlashTick() {
  bool any = false;
  for (unsigned i = 0; i < tiles_.size(); ++i) {
    if (flashLeft_[i] <= 0 || !tiles_[i]->Flashing()) {
      if (tiles_[i]->Flashing()) tiles_[i]->SetFlashing(false);
      any = any || flashLeft_[i] > 0;  // still to turn red
      continue;
    }
    --flashLeft_[i];
    tiles_[i]->ToggleFlash();
    any = true;
  }
  if (!any) flash_->stop();
}

void SocketView::OnBatchRunning(bool running) {
  if (running) {
    batchFailed_ = false;
    return;
  }
  const CWorkFormView::Totals& batch = work_.BatchTotals();
  if (!batchFailed_ && batch.Failed == 0 && batch.Passed > 0) Ring(Sound::AllPassed);
}

SocketView::Grid SocketView::GridFor(int n, int w, int h) {
  Grid best;
  double bestSide = -1;
  n = std::max(n, 1);
  for (int columns = 1; columns <= n; ++columns) {
    const int rows = (n + columns - 1) / columns;
    // The tile's size in units of the aimed shape: its smaller side decides.
    const double side =
        std::min(static_cast<double>(w) / columns / kTileAspect, static_cast<double>(h) / rows);
    if (side > bestSide) {
      bestSide = side;
      best = {columns, rows};
    }
  }
  return best;
}

void SocketView::LayoutTiles() {
  const int barHeight = bar_->sizeHint().height();
  bar_->setGeometry(0, 0, width(), barHeight);
  const int gap = 3;
  const int top = barHeight + gap;
  const int w = width() - gap;
  const int h = height() - top;
  const Grid g = GridFor(static_cast<int>(tiles_.size()), w, h);
  const int tw = w / g.Columns - gap;
  const int th = h / g.Rows - gap;
  for (unsigned i = 0; i < tiles_.size(); ++i) {
    const int c = static_cast<int>(i) % g.Columns;
    const int r = static_cast<int>(i) / g.Columns;
    tiles_[i]->setGeometry(gap + c * (tw + gap), top + r * (th + gap), tw, th);
  }
}

void SocketView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutTiles();
}

void SocketView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Refresh();
  LayoutTiles();
  refresh_->start();
}

void SocketView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_->stop();
}

}  // namespace qzisp::gui
