#include "gui/forms/customer_form_view.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/image/option_layout.h"
#include "core/image/project_file.h"
#include "core/image/qzisp_doc.h"
#include "core/work/line_database.h"
#include "gui/forms/form_controls.h"

namespace qzisp::gui {
namespace {

constexpr int kTextLength = 16;
constexpr std::int64_t kStepMin = kMinStep;
constexpr std::int64_t kStepMax = kMaxStep;

bool IsHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}
bool IsStepChar(QChar c) {
  return (c >= u'0' && c <= u'9') || c == u'-';
}

// Deletes the characters that fail keep, scanning left to right; the scan
// goes on behind a deleted character, so the one that moved into its place
// is looked at only by the next pass (the edit's next change notice).
template <class Keep>
QString OnePass(const QString& typed, Keep keep) {
  QString s = typed.toUpper();
  for (qsizetype i = 0; i < s.size(); ++i)
    if (!keep(s[i])) s.remove(i, 1);
  return s;
}

QLineEdit* NewEdit(QWidget* parent, int id) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(IdName(id));
  return e;
}

QLabel* NewLabel(QWidget* parent, int id, unsigned text) {
  auto* l = new QLabel(Str(text), parent);
  l->setObjectName(IdName(id));
  return l;
}

}  // namespace

CCustomerFormView::CCustomerFormView(CQZISPDoc& doc, Prompt& prompt, QWidget* parent)
    : FormPanel(parent), doc_(doc), prompt_(prompt) {
  snText_ = NewEdit(this, 1057);
  snStep_ = NewEdit(this, 1058);
  idText_ = NewEdit(this, 1059);
  idStep_ = NewEdit(this, 1060);
  burnLimit_ = NewEdit(this, 1061);
  downloadLimit_ = NewEdit(this, 1062);
  const int textWidth =
      snText_->fontMetrics().horizontalAdvance(QStringLiteral("0000000000000000")) + 16;
  for (QLineEdit* e : {snText_, idText_}) {
    e->setMaxLength(kTextLength);
    e->setMinimumWidth(textWidth);
  }
  for (QLineEdit* e : {snStep_, idStep_, burnLimit_, downloadLimit_})
    e->setMinimumWidth(textWidth / 2);

  auto makeGroup = [this](const QString& title, int textLabel, unsigned textId, QLineEdit* text,
                          int stepLabel, unsigned stepId, QLineEdit* step) {
    auto* g = new QGroupBox(title, this);
    auto* grid = new QGridLayout(g);
    grid->addWidget(NewLabel(g, textLabel, textId), 0, 0);
    grid->addWidget(text, 0, 1);
    grid->addWidget(NewLabel(g, stepLabel, stepId), 1, 0);
    grid->addWidget(step, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    return g;
  };
  auto* layout = new QGridLayout(Panel());
  layout->addWidget(makeGroup(QStringLiteral("SN_DATA"), 1088, 57, snText_, 1089, 58, snStep_), 0,
                    0, 1, 2);
  layout->addWidget(makeGroup(QStringLiteral("ID_DATA"), 1090, 59, idText_, 1091, 60, idStep_), 1,
                    0, 1, 2);
  layout->addWidget(NewLabel(this, 1092, 61), 2, 0);
  layout->addWidget(burnLimit_, 2, 1, Qt::AlignLeft);
  layout->addWidget(NewLabel(this, 1093, 62), 3, 0);
  layout->addWidget(downloadLimit_, 3, 1, Qt::AlignLeft);
  scanMode_ =
      new QCheckBox(QString::fromUtf8(ByLang(doc_.LangId, "扫码模式: 每个插座烧写为它扫描的序列号",
                                             "Scan mode: each socket gets the serial "
                                             "number scanned for it")),
                    this);
  scanMode_->setObjectName(QStringLiteral("ScanMode"));
  layout->addWidget(scanMode_, 4, 0, 1, 3);
  layout->setColumnStretch(2, 1);
  layout->setRowStretch(5, 1);
  // The two groups' edits line up although their captions differ in width.
  int labelWidth = 0;
  for (int id : {1088, 1089, 1090, 1091})
    labelWidth = std::max(labelWidth, Control<QLabel>(this, id)->sizeHint().width());
  for (int id : {1088, 1089, 1090, 1091}) Control<QLabel>(this, id)->setMinimumWidth(labelWidth);
  for (QLineEdit* e : {snStep_, idStep_}) e->setFixedWidth(textWidth / 2);

  for (QLineEdit* e : {snText_, idText_})
    connect(e, &QLineEdit::textChanged, this, [this, e] { FilterHex(e); });
  for (QLineEdit* e : {snStep_, idStep_})
    connect(e, &QLineEdit::textChanged, this, [this, e] { FilterStep(e); });
  // Only the operator's typing counts: a refresh writing the limits must
  // not stamp a new edit time.
  connect(burnLimit_, &QLineEdit::textEdited, this, [this] { OnLimitEdited(kBurnLimit); });
  connect(downloadLimit_, &QLineEdit::textEdited, this, [this] { OnLimitEdited(kDownloadLimit); });
  // Enter ends an entry as leaving the box does.
  connect(burnLimit_, &QLineEdit::returnPressed, this, [this] { FinishLimit(kBurnLimit); });
  connect(downloadLimit_, &QLineEdit::returnPressed, this, [this] { FinishLimit(kDownloadLimit); });
  connect(snStep_, &QLineEdit::returnPressed, this, [this] { CommitStep(false); });
  connect(idStep_, &QLineEdit::returnPressed, this, [this] { CommitStep(true); });
  connect(snText_, &QLineEdit::returnPressed, this, [this] { CommitText(); });
  connect(idText_, &QLineEdit::returnPressed, this, [this] { CommitText(); });
  for (QLineEdit* e : {snText_, snStep_, idText_, idStep_, burnLimit_, downloadLimit_})
    e->installEventFilter(this);

  if (const LineConfig line = LineConfig::FromProfile(Profile()); line.InUse()) {
    onLine_ = true;
    // The line's series, steps included, is changed with `qzisp-cli line`
    // only: every box of it is shown read-only.
    for (QLineEdit* e : {snText_, idText_, snStep_, idStep_}) {
      e->setReadOnly(true);
      e->setToolTip(QString::fromUtf8(ByLang(doc_.LangId, "生产线数据库中系列的下一个号：",
                                             "The next number of the line database's series ")) +
                    QString::fromStdString(line.Series));
    }
    Refresh();
  }

  Push();
  ready_ = true;
}

CCustomerFormView::~CCustomerFormView() = default;

bool CCustomerFormView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && ready_) {
    if (watched == snText_ || watched == idText_)
      CommitText();
    else if (watched == snStep_)
      CommitStep(false);
    else if (watched == idStep_)
      CommitStep(true);
    else if (watched == burnLimit_)
      FinishLimit(kBurnLimit);
    else if (watched == downloadLimit_)
      FinishLimit(kDownloadLimit);
  }
  return FormPanel::eventFilter(watched, event);
}

void CCustomerFormView::Report(const QString& zh, const QString& en) {
  // The message box takes the focus: the focus-out it causes must not
  // report the same entry a second time.
  if (reporting_) return;
  reporting_ = true;
  prompt_.Message(ByLang(doc_.LangId, zh.toUtf8().constData(), en.toUtf8().constData()));
  reporting_ = false;
}

std::optional<std::int64_t> CCustomerFormView::ParseInteger(const QString& text, std::int64_t lo,
                                                            std::int64_t hi, bool positive) {
  bool ok = false;
  const QString t = text.trimmed();
  // A count is digits only: "+5" typed into one is a typo, not a number.
  const qlonglong v = t.toLongLong(&ok);
  if (!ok || (positive && t.startsWith(u'+'))) {
    if (positive)
      Report(QStringLiteral("请输入一个正整数。"),
             QStringLiteral("Please enter a positive integer."));
    else
      Report(QStringLiteral("请输入一个整数。"), QStringLiteral("Please enter an integer."));
    return std::nullopt;
  }
  if (v < lo || v > hi) {
    if (positive)
      Report(QStringLiteral("请输入一个正整数。"),
             QStringLiteral("Please enter a positive integer."));
    else
      Report(QStringLiteral("请输入一个介于 %1 和 %2 之间的整数。").arg(lo).arg(hi),
             QStringLiteral("Please enter an integer between %1 and %2.").arg(lo).arg(hi));
    return std::nullopt;
  }
  return v;
}

void CCustomerFormView::Push() {
  pushing_ = true;
  // A batch pushes after every chip, mostly what is on show already: a box
  // that shows its text keeps it (setting it again lays it out anew).
  auto set = [this](QLineEdit* edit, const QString& text) {
    if (edit->text() == text) return;
    // A step box's setText cuts to the length limit of what was typed before.
    if (edit == snStep_ || edit == idStep_) edit->setMaxLength(32767);
    edit->setText(text);
  };
  set(snText_, sn_);
  set(snStep_, QString::number(snStepValue_));
  set(idText_, id_);
  set(idStep_, QString::number(idStepValue_));
  set(burnLimit_, QString::number(burnLimitValue_));
  set(downloadLimit_, QString::number(downloadLimitValue_));
  // A step of 0 is no series: every chip gets the same number.
  if (!onLine_) {
    for (auto [edit, value] : {std::pair{snStep_, snStepValue_}, std::pair{idStep_, idStepValue_}})
      edit->setToolTip(value == 0 ? QString::fromUtf8(ByLang(
                                        doc_.LangId, "步长 0：固定值，每个芯片写入同一个号",
                                        "Step 0: a fixed value, every chip gets the same number"))
                                  : QString());
  }
  pushing_ = false;
}

void CCustomerFormView::FilterHex(QLineEdit* edit) {
  const QString typed = edit->text();
  const QString kept = OnePass(typed, IsHexDigit);
  if (kept == typed) return;
  edit->setText(kept);
  if (!pushing_) edit->setFocus();
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
}

void CCustomerFormView::FilterStep(QLineEdit* edit) {
  const QString typed = edit->text();
  const QString kept = OnePass(typed, IsStepChar);
  if (kept != typed) {
    edit->setText(kept);
    if (!pushing_) edit->setFocus();
    edit->setCursorPosition(static_cast<int>(edit->text().size()));
  }
  // A minus sign and four digits at most: steps typed run from -9999 to
  // 9999. A longer step from a project or the profile stays whole, or a
  // pull would store it cut short.
  const int typedLimit = edit->text().contains(u'-') ? 5 : 4;
  edit->setMaxLength(std::max(typedLimit, static_cast<int>(edit->text().size())));
}

void CCustomerFormView::CommitText() {
  if (snText_->isReadOnly()) return;  // the line database's numbers, shown only
  // What the operator typed is what the next chip gets: the option bytes
  // the tasks program follow the text at once, not only at the next save.
  // The texts hold hexadecimal digits only (FilterHex), so they need no
  // check; the steps and limits are not touched here, so an entry still
  // being corrected there is not reported again from this box.
  sn_ = snText_->text().rightJustified(kTextLength, u'0', false);
  id_ = idText_->text().rightJustified(kTextLength, u'0', false);
  doc_.SetSerialNumbers(sn_.toStdString(), id_.toStdString());
  pushing_ = true;
  snText_->setText(sn_);
  idText_->setText(id_);
  pushing_ = false;
}

void CCustomerFormView::CommitStep(bool id) {
  QLineEdit* edit = id ? idStep_ : snStep_;
  std::int32_t& field = id ? idStepValue_ : snStepValue_;
  if (const auto v = ParseInteger(edit->text(), kStepMin, kStepMax, false)) {
    field = static_cast<std::int32_t>(*v);
    doc_.SetStep(id, field);
    return;
  }
  // Refused: the step in force stays, and the box shows it again so that
  // what is seen is what the next chip gets.
  doc_.Read([&](const DocumentData& d) { field = id ? d.IdStep : d.SnStep; });
  pushing_ = true;
  edit->setMaxLength(32767);
  edit->setText(QString::number(field));
  pushing_ = false;
  edit->selectAll();
}

CCustomerFormView::LimitEntry CCustomerFormView::LimitInForce(Limit which) const {
  LimitEntry e;
  doc_.Read([&](const DocumentData& d) {
    if (which == kBurnLimit) {
      e.Value = d.Record.BurnLimit;
    } else {
      e.Value = d.CustomerBlock[0];
      for (int i = 0; i < 4; ++i)
        e.Stamp |= static_cast<std::uint32_t>(d.CustomerBlock[1 + i]) << (8 * i);
    }
  });
  return e;
}

void CCustomerFormView::StoreLimit(Limit which, std::uint32_t value, std::uint32_t stamp) {
  if (which == kBurnLimit) {
    burnLimitValue_ = value;
    doc_.SetBurnLimit(value);
  } else {
    downloadLimitValue_ = static_cast<std::uint8_t>(value);
    doc_.SetDownloadLimit(downloadLimitValue_, stamp);
  }
}

void CCustomerFormView::RefuseLimit(Limit which) {
  // The whole entry is refused: the limit goes back to what it was before
  // the operator began typing it, not to the last keystroke that happened
  // to be in range (429496729 of a mistyped 4294967296).
  std::optional<LimitEntry>& entry = entries_[which];
  const LimitEntry before = entry ? *entry : LimitInForce(which);
  entry.reset();
  StoreLimit(which, before.Value, before.Stamp);
  QLineEdit* edit = which == kBurnLimit ? burnLimit_ : downloadLimit_;
  pushing_ = true;
  edit->setText(QString::number(before.Value));
  pushing_ = false;
  // The next keystroke starts the entry afresh rather than extending it.
  edit->selectAll();
}

std::optional<std::uint32_t> CCustomerFormView::ParseLimit(Limit which, const QString& text) {
  const std::int64_t hi = which == kBurnLimit ? 0xFFFFFFFFll : 255;
  const auto v = ParseInteger(text, 0, hi, which == kBurnLimit);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

void CCustomerFormView::OnLimitEdited(Limit which) {
  QLineEdit* edit = which == kBurnLimit ? burnLimit_ : downloadLimit_;
  std::optional<LimitEntry>& entry = entries_[which];
  if (!entry) entry = LimitInForce(which);
  // An emptied box is an entry being retyped: judged when it is left.
  if (edit->text().trimmed().isEmpty()) return;
  const auto v = ParseLimit(which, edit->text());
  if (!v) {
    RefuseLimit(which);
    return;
  }
  // Stored at each keystroke: a project saved meanwhile carries the limit
  // as it is typed.
  StoreLimit(which, *v, static_cast<std::uint32_t>(std::time(nullptr)));
}

void CCustomerFormView::FinishLimit(Limit which) {
  QLineEdit* edit = which == kBurnLimit ? burnLimit_ : downloadLimit_;
  if (!entries_[which]) return;  // nothing typed since the last check
  if (!ParseLimit(which, edit->text())) {
    RefuseLimit(which);
    return;
  }
  entries_[which].reset();
}

void CCustomerFormView::Refresh() {
  for (auto& entry : entries_) entry.reset();
  doc_.Read([&](const DocumentData& d) {
    sn_ = QString::fromStdString(SerialHex(d.OptionImage + option::kSerialNumber));
    id_ = QString::fromStdString(SerialHex(d.OptionImage + option::kId));
    snStepValue_ = d.SnStep;
    idStepValue_ = d.IdStep;
    burnLimitValue_ = d.Record.BurnLimit;
    downloadLimitValue_ = d.CustomerBlock[0];
  });
  // The document follows the series: the work panel reads it off this
  // thread when the window opens, and every chip's reservation and commit
  // bring it up to date. No database is asked from here.
  Push();
}

void CCustomerFormView::StoreBack() {
  doc_.SetSerialNumbers(sn_.toStdString(), id_.toStdString());
  Push();
}

}  // namespace qzisp::gui
