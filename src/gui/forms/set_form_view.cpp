/*
 * Builds the settings tab. It holds the model, supply and protocol lists, the production switches,
 * the retry interval and power-off time, the verify and lot fields, the record-file and log-folder
 * rows, and the project and EEPROM buttons, all looked up later by dialog id. InitialUpdate loads
 * the profile into the document once and fills the controls. After that each control writes its
 * value straight to the document and, for most of them, to the profile through Remember, which
 * reports any failed write. Model changes and opened projects refresh the other forms through the
 * ViewRegistry. Files and folders are chosen through the chooseOpenFile, chooseRecordFile and
 * chooseLogFolder members, which the constructor sets to Qt dialogs.
 */
#include "gui/forms/set_form_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/device/device_record.h"
#include "core/image/qzisp_doc.h"
#include "core/protocol/qz_comm.h"
#include "core/work/line_database.h"
#include "gui/app/view_registry.h"
#include "gui/forms/form_controls.h"
#include "gui/views/code_edit_view.h"
#include "gui/views/document_view.h"
#include "gui/work/work_form_view.h"

namespace qzisp::gui {

using namespace set_form;

namespace {

constexpr const char* kSettings = "Settings";

// Written as "description|patterns||"; QtOpenFilter converts them before they reach the dialog.
constexpr const char* kOpenFilter = "Code Files(*.hex;*.bin;*.qzf)|*.hex;*.bin;*.qzf||";
constexpr const char* kEepromFilter = "Code Files(*.hex;*.bin;)|*.hex;*.bin;||";
// This caption also serves as the test in RequestReadEeprom: a click asks for a read only while
// the button shows it.
constexpr const char* kReadEepromCaption = "读取EEPROM";

// The check boxes: id, caption string, profile key (none for the reload
// switch, which lives only in the document).
struct SwitchBox {
  int id;
  unsigned text;
  const char* key;
};
// Listed in screen order. OnBoxClicked looks up the profile key by id; the null key is never
// written, because kIdReOpenFile returns before that lookup.
constexpr SwitchBox kBoxes[] = {
    {kIdPowerSupply, 16, "PowerSupply"},
    {kIdOption, 17, "OPTION"},
    {kIdReDL, 18, "ReDL"},
    {kIdSaveConfig, 22, "SaveConfig"},
    {kIdReOpenFile, 26, nullptr},
    {kIdFileStatus, 27, "FileStatus"},
    {kIdClearLog, 28, "ClearLog"},
};

QLabel* NewLabel(QWidget* parent, int id, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(IdName(id));
  return l;
}

// The production setting behind a box (SaveConfig is the document's own).
std::int32_t* SwitchValue(ProductionSettings& p, int id) {
  // Any id not listed, kIdClearLog included, maps to ClearLog. SaveConfig and ReOpenFile are dealt
  // with before this is called.
  switch (id) {
    case kIdPowerSupply:
      return &p.PowerSupply;
    case kIdOption:
      return &p.Option;
    case kIdReDL:
      return &p.ReDL;
    case kIdFileStatus:
      return &p.FileStatus;
    default:
      return &p.ClearLog;
  }
}

// "Code Files(*.hex;*.bin;)|*.hex;*.bin;||" as Qt wants it: descriptions
// only, patterns separated by blanks.
QString QtOpenFilter(const QString& filter) {
  QStringList out;
  const QStringList parts = filter.split(u'|');
  // Only description entries (even indices) are kept. For "Code
  // Files(*.hex;*.bin;)|*.hex;*.bin;||" the parts are the description, the patterns and two empty
  // strings. ';' becomes a space, giving "Code Files(*.hex *.bin )", and removing " )" leaves
  // "Code Files(*.hex *.bin)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) continue;
    QString d = parts[i];
    d.replace(u';', u' ');
    out << d.simplified().replace(QStringLiteral(" )"), QStringLiteral(")"));
  }
  return out.join(QStringLiteral(";;"));
}

QString DefaultOpenFile(QWidget* parent, const QString& filter) {
  // A start folder that has gone away falls back to the home folder.
  const QString start = QDir::current().exists() ? QDir::currentPath() : QDir::homePath();
  return QFileDialog::getOpenFileName(parent, QString(), start, QtOpenFilter(filter));
}

}  // namespace

// Reads an optional sign and the leading digits and ignores whatever follows: "  -12ab" gives -12,
// and text with no digits gives 0.
int ParseLeadingInt(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i].unicode() - u'0');
    if (v > 0x80000000LL) v = 0x80000000LL;  // saturate instead of overflowing
  }
  if (negative) v = -v;
  // Saturating the magnitude at 2^31 lets "-2147483648" reach INT32_MIN exactly, while any larger
  // positive number clamps to INT32_MAX.
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

CSetFormView::CSetFormView(CQZISPDoc& doc, Profile& profile, ViewRegistry& views, QWidget* parent)
    : FormPanel(parent), doc_(doc), profile_(profile), views_(views) {
  QWidget* panel = Panel();
  models_ = new QComboBox(panel);
  models_->setObjectName(IdName(kIdModel));
  models_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  voltage_ = new QComboBox(panel);
  voltage_->setObjectName(IdName(kIdVoltage));
  protocol_ = new QComboBox(panel);
  protocol_->setObjectName(IdName(kIdProtocol));
  protocol_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  interval_ = new QComboBox(panel);
  interval_->setObjectName(IdName(kIdInterval));
  // Items "1S" to "20S"; item i stands for a ReDLTime of i+1 seconds.
  for (int s = 1; s <= 20; ++s) interval_->addItem(QString::asprintf("%dS", s));
  offOnTime_ = new QLineEdit(panel);
  offOnTime_->setObjectName(IdName(kIdOffOnTime));
  // About nine digits wide.
  offOnTime_->setMaximumWidth(
      offOnTime_->fontMetrics().horizontalAdvance(QStringLiteral("000000000")));
  for (const SwitchBox& b : kBoxes) {
    auto* box = new QCheckBox(Str(b.text), panel);
    box->setObjectName(IdName(b.id));
    // clicked passes the new state and is not emitted by the setChecked calls in InitialUpdate, so
    // filling the form writes nothing back.
    connect(box, &QCheckBox::clicked, this,
            [this, id = b.id](bool checked) { OnBoxClicked(id, checked); });
  }
  struct ButtonDef {
    int id;
    QString caption;
  };
  const ButtonDef buttons[] = {{kIdOpen, Str(24)},
                               {kIdSave, Str(25)},
                               {kIdDefaults, Str(29)},
                               {kIdLoadEeprom, QStringLiteral("加载EEPROM")},
                               {kIdReadEeprom, QString::fromUtf8(kReadEepromCaption)}};
  // The buttons are only created and named here; their handlers are connected near the end of the
  // constructor.
  for (const ButtonDef& b : buttons) {
    auto* button = new QPushButton(b.caption, panel);
    button->setObjectName(IdName(b.id));
  }

  // The verify box gets its text in ShowProductionExtras; its state goes only to the profile,
  // never to the document.
  auto* verify = new QCheckBox(panel);
  verify->setObjectName(IdName(kIdVerify));
  connect(verify, &QCheckBox::clicked, this, [this](bool checked) {
    Remember(profile_.WriteInt(kSettings, "Verify", checked ? 1 : 0));
  });
  for (int id : {kIdRecordFile, kIdLogFolder, kIdRecordClear, kIdLogClear})
    (new QPushButton(panel))->setObjectName(IdName(id));
  auto* lot = new QLineEdit(panel);
  lot->setObjectName(IdName(kIdLot));
  lot->setMaxLength(64);
  lot->setText(QString::fromStdString(profile_.GetString(kSettings, "Lot", "")));
  // The lot is written back trimmed, and only when it differs from the profile, so leaving an
  // unchanged field writes nothing.
  connect(lot, &QLineEdit::editingFinished, this, [this, lot] {
    const std::string text = lot->text().trimmed().toStdString();
    if (text != profile_.GetString(kSettings, "Lot", ""))
      Remember(profile_.WriteString(kSettings, "Lot", text));
  });
  // Both path labels start empty; ShowProductionExtras fills them from the profile.
  for (int id : {kIdRecordPath, kIdLogPath}) {
    QLabel* path = NewLabel(panel, id, QString());
    // A long path must not widen the form: it is clipped and shown whole
    // as the tooltip.
    path->setMinimumWidth(40);
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

  // A trailing stretch packs each row to the left.
  auto row = [](std::initializer_list<QWidget*> widgets) {
    auto* h = new QHBoxLayout;
    for (QWidget* w : widgets) h->addWidget(w);
    h->addStretch();
    return h;
  };
  auto* layout = new QVBoxLayout(panel);
  layout->setSpacing(4);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->addLayout(row({NewLabel(panel, 1073, Str(87)), models_, NewLabel(panel, 1074, Str(88)),
                         voltage_, NewLabel(panel, 1075, Str(89)), protocol_}));
  layout->addLayout(row({Box(kIdPowerSupply), Box(kIdOption)}));
  layout->addLayout(row({Box(kIdReDL), NewLabel(panel, 1077, Str(19)), interval_,
                         NewLabel(panel, 1078, Str(23)), offOnTime_}));
  layout->addLayout(row({Box(kIdSaveConfig)}));
  layout->addLayout(row({Box(kIdReOpenFile)}));
  layout->addLayout(row({Box(kIdFileStatus)}));
  layout->addLayout(row({Box(kIdClearLog)}));
  // The lot shares the verify box's row: the form must fit small screens.
  layout->addLayout(row(
      {Box(kIdVerify), NewLabel(panel, kIdLotLabel, QString()), Control<QLineEdit>(this, kIdLot)}));
  // The path label takes the row's spare width (stretch 1) between its two buttons.
  auto pathRow = [&](int button, int path, int clear) {
    auto* h = new QHBoxLayout;
    h->addWidget(Button(button));
    h->addWidget(Control<QLabel>(this, path), 1);
    h->addWidget(Button(clear));
    return h;
  };
  layout->addLayout(pathRow(kIdRecordFile, kIdRecordPath, kIdRecordClear));
  layout->addLayout(pathRow(kIdLogFolder, kIdLogPath, kIdLogClear));
  // The line database the tasks take their serial numbers from (never its
  // password).
  if (const LineConfig line = LineConfig::FromProfile(profile_); line.InUse()) {
    auto* label = new QLabel(panel);
    label->setObjectName(QStringLiteral("lineDatabase"));
    // The database text passes through RedactDatabaseUrl before it is shown. The label is built
    // only here, in the constructor, and can be selected but not edited.
    label->setText(QString::fromUtf8(ByLang(doc_.LangId, "生产线数据库：", "Line database: ")) +
                   QString::fromStdString(RedactDatabaseUrl(line.Database)) +
                   QString::fromUtf8(ByLang(doc_.LangId, "  系列：", "  series: ")) +
                   QString::fromStdString(line.Series));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addLayout(row({label}));
  }
  layout->addLayout(row({Button(kIdOpen), Button(kIdSave), Button(kIdDefaults),
                         Button(kIdLoadEeprom), Button(kIdReadEeprom)}));
  layout->addStretch();

  // Each chooser returns an empty string when cancelled, and the handlers below treat that as no
  // choice.
  chooseOpenFile = [this](const QString& filter) { return DefaultOpenFile(this, filter); };
  chooseRecordFile = [this] {
    // DontConfirmOverwrite lets an existing record file be picked without an overwrite question.
    return QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("CSV (*.csv)"),
                                        nullptr, QFileDialog::DontConfirmOverwrite);
  };
  chooseLogFolder = [this] { return QFileDialog::getExistingDirectory(this); };
  connect(Button(kIdRecordFile), &QPushButton::clicked, this, [this] {
    if (const QString path = chooseRecordFile(); !path.isEmpty()) SetRecordFile(path);
  });
  connect(Button(kIdLogFolder), &QPushButton::clicked, this, [this] {
    if (const QString path = chooseLogFolder(); !path.isEmpty()) SetLogFolder(path);
  });
  // Clearing stores an empty path, which ShowProductionExtras shows as "(not kept)".
  connect(Button(kIdRecordClear), &QPushButton::clicked, this,
          [this] { SetRecordFile(QString()); });
  connect(Button(kIdLogClear), &QPushButton::clicked, this, [this] { SetLogFolder(QString()); });

  // activated fires only on a user's choice, not on setCurrentIndex during filling, so refilling
  // the list never switches the model.
  connect(models_, &QComboBox::activated, this, [this] { OnModelSelected(); });
  connect(protocol_, &QComboBox::activated, this, [this] { OnProtocolSelected(); });
  connect(voltage_, &QComboBox::activated, this, &CSetFormView::OnVoltageSelected);
  connect(interval_, &QComboBox::activated, this, &CSetFormView::OnIntervalSelected);
  // The power-off time is committed when the field loses focus, through eventFilter, not on every
  // keystroke.
  offOnTime_->installEventFilter(this);
  connect(Button(kIdOpen), &QPushButton::clicked, this, [this] {
    const QString path = chooseOpenFile(QString::fromLatin1(kOpenFilter));
    if (!path.isEmpty()) OpenFile(path);
  });
  connect(Button(kIdSave), &QPushButton::clicked, this, &CSetFormView::SaveProject);
  connect(Button(kIdDefaults), &QPushButton::clicked, this, &CSetFormView::RestoreDefaults);
  connect(Button(kIdLoadEeprom), &QPushButton::clicked, this, [this] {
    const QString path = chooseOpenFile(QString::fromLatin1(kEepromFilter));
    if (!path.isEmpty()) LoadEeprom(path);
  });
  connect(Button(kIdReadEeprom), &QPushButton::clicked, this, &CSetFormView::RequestReadEeprom);
}

void CSetFormView::SetBatchRunning(bool running) {
  // "Restore default configuration" rewrites the option area and serial
  // numbers the running tasks program from: locked with them.
  for (QWidget* w : {static_cast<QWidget*>(models_), static_cast<QWidget*>(voltage_),
                     static_cast<QWidget*>(protocol_), static_cast<QWidget*>(Button(kIdDefaults))})
    w->setEnabled(!running);
}

QCheckBox* CSetFormView::Box(int id) const {
  return Control<QCheckBox>(this, id);
}
QPushButton* CSetFormView::Button(int id) const {
  return Control<QPushButton>(this, id);
}

// The loaded file counts as a project when "qzf" appears in the document's FilePath.
bool CSetFormView::ProjectLoaded() const {
  return doc_.FilePath.find("qzf") != std::string::npos;
}

void CSetFormView::InitialUpdate() {
  // Runs only once; later calls return at once.
  if (initialised_) return;
  initialised_ = true;

  // The profile's language, settings and model (else the first sample model).
  // A model whose description is missing loads nothing and says nothing:
  // the list offers the models there are, and the operator picks one.
  CQZISPDoc::ProfileOverrides quiet;
  quiet.ReportMissingModel = false;
  const bool loaded = doc_.SetUpFromProfile(profile_, quiet, true);
  const std::uint16_t langId = doc_.LangId;
  // Index 0 is left empty so that protocol setting 1 or 2 picks its caption directly; value()
  // returns an empty string for any index outside 0..2.
  protocolStrings_ = {
      QString(),
      QString::fromUtf8(ByLang(langId, "ISP_V01[波特率:56000]", "ISP_V01[Baudrate:56000]")),
      QString::fromUtf8(ByLang(langId, "ISP_V02[波特率:250000]", "ISP_V02[Baudrate:250000]"))};
  Box(kIdSaveConfig)->setChecked(doc_.SaveConfig != 0);
  FillModelList();
  // The protocol list is filled only when a model was loaded. Setting pastFirstLoad_ here lets
  // later model changes reopen a model's last file.
  if (loaded) ShowModel();
  pastFirstLoad_ = true;

  const ProductionSettings p = doc_.ProductionNow();
  Box(kIdOption)->setChecked(p.Option != 0);
  voltage_->clear();
  voltage_->addItems({QStringLiteral("5.0V"), QStringLiteral("3.3V")});
  // Vol 0 is 5.0V and Vol 1 is 3.3V, matching the item order; any other value leaves no item
  // selected.
  voltage_->setCurrentIndex(p.Vol >= 0 && p.Vol < 2 ? p.Vol : -1);
  Box(kIdPowerSupply)->setChecked(p.PowerSupply != 0);
  Box(kIdReDL)->setChecked(p.ReDL != 0);
  // The reload switch always starts cleared: it lives only in the document and has no profile key.
  Box(kIdReOpenFile)->setChecked(false);
  Box(kIdFileStatus)->setChecked(p.FileStatus != 0);
  Box(kIdClearLog)->setChecked(p.ClearLog != 0);
  // ReDLTime 1..20 selects item ReDLTime-1 (5 selects "5S"); a value out of range selects nothing.
  interval_->setCurrentIndex(p.ReDLTime >= 1 && p.ReDLTime <= 20 ? p.ReDLTime - 1 : -1);
  offOnTime_->setText(QString::number(p.OffOnTime));
  ShowProductionExtras();
  // Refreshes the option and page forms but not the code view.
  RefreshForms(false);
}

// Sets the captions in the document's language and reads verify, record file and log folder again
// from the profile, so calling it after a profile write shows what is stored.
void CSetFormView::ShowProductionExtras() {
  const std::uint16_t lang = doc_.LangId;
  auto text = [lang](const char* zh, const char* en) {
    return QString::fromUtf8(ByLang(lang, zh, en));
  };
  Box(kIdVerify)->setText(text("烧写后校验", "Verify after programming"));
  Box(kIdVerify)->setChecked(profile_.GetInt(kSettings, "Verify", 0) != 0);
  Button(kIdRecordFile)->setText(text("生产记录文件…", "Production record file…"));
  Button(kIdLogFolder)
      ->setText(text("每个任务的日志保存到文件夹…", "Keep each task's log in folder…"));
  for (int id : {kIdRecordClear, kIdLogClear}) {
    Button(id)->setText(text("清除", "Clear"));
  }
  Control<QLabel>(this, kIdLotLabel)->setText(text("生产批号：", "Production lot:"));
  for (auto [id, key] :
       {std::pair{kIdRecordPath, "RecordFile"}, std::pair{kIdLogPath, "LogFolder"}}) {
    const QString path = QString::fromStdString(profile_.GetString(kSettings, key, ""));
    QLabel* label = Control<QLabel>(this, id);
    // An empty path means nothing is kept; the tooltip shows the whole path that the clipped label
    // may hide.
    label->setText(path.isEmpty() ? text("(不保存)", "(not kept)") : path);
    label->setToolTip(path);
  }
}

void CSetFormView::SetRecordFile(const QString& path) {
  Remember(profile_.WriteString(kSettings, "RecordFile", path.toStdString()));
  ShowProductionExtras();
}

void CSetFormView::SetLogFolder(const QString& path) {
  Remember(profile_.WriteString(kSettings, "LogFolder", path.toStdString()));
  ShowProductionExtras();
}

void CSetFormView::FillModelList() {
  models_->clear();
  int match = -1;
  for (const std::string& title : ListModels(doc_.ProgramDir)) {
    // match takes the index the title is about to get, before addItem.
    if (title == doc_.ModelName) match = models_->count();
    models_->addItem(QString::fromStdString(title));
  }
  // If the document's model is not listed, the first model is shown, and with an empty list
  // nothing is. This changes only the display, not the document.
  models_->setCurrentIndex(match >= 0 ? match : (models_->count() > 0 ? 0 : -1));
}

void CSetFormView::FollowSelectedModel() {
  ShowModel();
  // The model's last file comes back when nothing is loaded (not at start-up).
  if (doc_.FilePath.empty() && pastFirstLoad_) {
    const std::string last = profile_.GetString(doc_.ModelName, "FileName", "");
    if (!last.empty() && FileExists(last)) doc_.OpenImageFile(last);
  }
  pastFirstLoad_ = true;
}

void CSetFormView::ShowModel() {
  const ModelSettings& s = doc_.Settings;
  protocol_->clear();
  // Only enabled generations are added, V01 before V02, so positions differ from model to model;
  // ShowProtocolSetting therefore looks up the caption.
  if (s.V01Enable != 0) protocol_->addItem(protocolStrings_.value(1));
  if (s.V02Enable != 0) protocol_->addItem(protocolStrings_.value(2));
  ShowProtocolSetting();
  if (onModelLoaded) onModelLoaded();
}

void CSetFormView::ShowProtocolSetting() {
  const int setting = doc_.IspVersionSetting;
  // A setting of 0, or a generation this model lacks (findText gives -1), leaves no protocol
  // shown.
  protocol_->setCurrentIndex(
      setting == 1 || setting == 2 ? protocol_->findText(protocolStrings_.value(setting)) : -1);
}

void CSetFormView::RefreshForms(bool withCodeView) {
  // dynamic_cast skips roles that have no view or whose view is not a DocumentView.
  for (ViewRole role : {ViewRole::CodeOptionForm, ViewRole::ProtectionForm, ViewRole::CustomerForm,
                        ViewRole::ErasePageForm, ViewRole::BurnPageForm})
    if (auto* v = dynamic_cast<DocumentView*>(views_.View(role))) v->OnRefresh();
  if (withCodeView)
    if (CCodeEditView* code = views_.CodeView()) code->OnRefresh();
}

void CSetFormView::RefreshOptionForms() {
  // Only the three option forms; the page forms and the code view are left alone.
  for (ViewRole role : {ViewRole::CodeOptionForm, ViewRole::ProtectionForm, ViewRole::CustomerForm})
    if (auto* v = dynamic_cast<DocumentView*>(views_.View(role))) v->OnRefresh();
}

void CSetFormView::OnModelSelected() {
  const std::string name = models_->currentText().toStdString();
  // For a loaded project the code view is emptied before the switch, whether or not the switch
  // then succeeds.
  if (ProjectLoaded())
    if (CCodeEditView* code = views_.CodeView()) code->ShowEmptyDump();
  if (!doc_.SelectModel(name, profile_)) {
    // Nothing changed (the reason has been shown): the list goes back to the
    // model in force.
    const QSignalBlocker block(models_);
    models_->setCurrentText(QString::fromStdString(doc_.ModelName));
    return;
  }
  // Only a successful switch is written to the profile.
  Remember(profile_.WriteString(kSettings, "MCU", name));
  FollowSelectedModel();
  // A model change refreshes the code view as well.
  RefreshForms(true);
}

void CSetFormView::OnProtocolSelected() {
  const QString text = protocol_->currentText();
  // Matched by caption because list positions differ from model to model; with an empty list
  // nothing is set.
  if (text == protocolStrings_.value(1))
    doc_.SetProtocol(1);
  else if (text == protocolStrings_.value(2))
    doc_.SetProtocol(2);
}

void CSetFormView::OnVoltageSelected(int item) {
  // A negative index stores nothing.
  if (item < 0) return;
  doc_.SetVoltage(item);
  Remember(profile_.WriteInt(kSettings, "VOL", item));
}

void CSetFormView::OnIntervalSelected(int item) {
  if (item < 0) return;
  ProductionSettings p = doc_.ProductionNow();
  // Item 0 is one second, so item 4 stores a ReDLTime of 5.
  p.ReDLTime = item + 1;
  doc_.SetProduction(p);
  Remember(profile_.WriteInt(kSettings, "ReDLTime", item + 1));
}

void CSetFormView::OnBoxClicked(int id, bool checked) {
  ProductionSettings p = doc_.ProductionNow();
  // The reload switch goes only to the document; it has no profile key.
  if (id == kIdReOpenFile) {
    p.ReOpenFile = checked;
    doc_.SetProduction(p);
    return;
  }
  // A project file is not watched: its switch is kept for the next HEX/BIN.
  if (id == kIdFileStatus && ProjectLoaded()) return;
  // SaveConfig belongs to the document, not to ProductionSettings. Both branches then save the box
  // to the profile under its key.
  if (id == kIdSaveConfig) {
    doc_.SetSaveConfig(checked);
  } else {
    *SwitchValue(p, id) = checked ? 1 : 0;
    doc_.SetProduction(p);
  }
  for (const SwitchBox& b : kBoxes)
    if (b.id == id) Remember(profile_.WriteInt(kSettings, b.key, checked ? 1 : 0));
}

bool CSetFormView::eventFilter(QObject* watched, QEvent* event) {
  // The filter only watches for focus loss; returning the base class's result lets the edit handle
  // the event as usual.
  if (watched == offOnTime_ && event->type() == QEvent::FocusOut) CommitOffOnTime();
  return FormPanel::eventFilter(watched, event);
}

void CSetFormView::CommitOffOnTime() {
  const QString text = offOnTime_->text();
  // An emptied field is refilled with the value in force, with no message.
  if (text.isEmpty()) {
    offOnTime_->setText(QString::number(doc_.ProductionNow().OffOnTime));
    return;
  }
  // A whole number of milliseconds within the bound, or nothing changes: a
  // cycle would otherwise wait out whatever was typed.
  bool ok = false;
  // The whole trimmed text must be a number, so "250ms" or "1.5" is refused rather than cut short.
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok || !ValidOffOnTime(value)) {
    doc_.prompt().Message(doc_.LangId == kLangChinese
                              ? Format("断电时间须为0到%d之间的整数(毫秒).", kMaxOffOnTimeMs)
                              : Format("The power-off time must be a whole number of milliseconds "
                                       "from 0 to %d.",
                                       kMaxOffOnTimeMs));
    // After the message the field goes back to the value in force.
    offOnTime_->setText(QString::number(doc_.ProductionNow().OffOnTime));
    return;
  }
  ProductionSettings p = doc_.ProductionNow();
  p.OffOnTime = value;
  doc_.SetProduction(p);
  // The document is updated before the profile; a failed profile write is reported, but the new
  // value stays in force.
  Remember(profile_.WriteInt(kSettings, "OffOnTime", value));
}

void CSetFormView::OpenFile(const QString& path) {
  doc_.OpenImageFile(path.toStdString());
  // After opening a file the forms are refreshed, but not the code view.
  RefreshForms(false);
}

void CSetFormView::SaveProject() {
  // The project carries the supply the operator chose, whatever the model
  // description said when the image was last reset.
  doc_.SetVoltage(doc_.ProductionNow().Vol == 1 ? 1 : 0);
  doc_.SaveProjectAs();
}

void CSetFormView::RestoreDefaults() {
  // Without the model's description nothing is restored, and the operator is not asked.
  if (!FileExists(doc_.DescriptionPath(doc_.ModelName))) return;
  // The defaults never set the serial series back: numbers already on chips
  // would be programmed again. The question says so, and the customer form
  // shows the series as it stands afterwards.
  if (!doc_.prompt().AskYesNo(ByLang(
          doc_.LangId, "恢复默认配置将重置选项、保护和页设置; 序列号、ID及其步长保持不变. 继续吗?",
          "Restoring the defaults resets the options, protection and page settings; "
          "the serial numbers, IDs and their steps are kept. Continue?")))
    return;
  // A false result still leaves the defaults in force; only storing them in the profile failed.
  if (!doc_.RestoreDefaultConfig(profile_))
    doc_.prompt().Message(
        ByLang(doc_.LangId, "默认配置已恢复, 但无法保存到配置文件.",
               "The defaults are in force but could not be stored in the profile."));
  // The work panel shows the serial series again, then the protocol list and the option forms
  // follow; the page forms are not refreshed here.
  if (CWorkFormView* work = views_.WorkPanel()) work->ShowSeries();
  ShowProtocolSetting();
  RefreshOptionForms();
}

void CSetFormView::LoadEeprom(const QString& path) {
  // A failed read changes nothing on screen; on success the code view reinitialises.
  if (!doc_.ReadEepromFile(path.toStdString())) return;
  if (CCodeEditView* code = views_.CodeView()) code->OnReinitialise();
}

void CSetFormView::RequestReadEeprom() {
  // A click sends the request only while the button shows its read caption; with any other caption
  // it does nothing.
  if (Button(kIdReadEeprom)->text() == QString::fromUtf8(kReadEepromCaption))
    emit readEepromRequested();
}

// Document refreshes leave this form as it is: its controls are set by their own handlers and by
// InitialUpdate.
void CSetFormView::OnRefresh() {}

void CSetFormView::Remember(bool written) {
  // Every profile write goes through here; only a failed write is reported, with the text from
  // ProfileWriteFailure.
  if (!written) doc_.prompt().Message(ProfileWriteFailure(profile_, doc_.LangId));
}

void CSetFormView::OnOptionLoad() {
  // A project was opened: the document has followed the project's model,
  // protocol generation and supply; the lists show them.
  const QString model = QString::fromStdString(doc_.ModelName);
  // findText gives -1 when the project's model is not listed, which clears the selection.
  models_->setCurrentIndex(models_->findText(model));
  Remember(profile_.WriteString(kSettings, "MCU", doc_.ModelName));
  ShowModel();
  // Vol 1 selects 3.3V; any other value selects 5.0V.
  voltage_->setCurrentIndex(doc_.ProductionNow().Vol == 1 ? 1 : 0);
}

}  // namespace qzisp::gui
