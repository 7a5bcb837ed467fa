/*
 * Catches barcode-scanner keystrokes application-wide, collects them into a label, and on Enter
 * parses the label and hands its serial number to the first idle selected socket, starting that
 * socket's download. SetActive switches scan mode on every idle task; while it is off the filter
 * lets every key through.
 */
#include "gui/work/scan_input.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QWidget>

#include <optional>
#include <string>

#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/work/programming_task.h"
#include "core/work/scan_label.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"

namespace qzisp::gui {

ScanInput::ScanInput(CWorkFormView& work, Profile& profile, std::uint16_t langId, QWidget* window)
    : QObject(window), work_(work), profile_(profile), langId_(langId), window_(window) {
  refused = [this](const QString& text) {
    QApplication::beep();
    QMessageBox::warning(window_, QStringLiteral("QZ-ISP"), text);
  };
  // An application filter sees each key before the focused widget, so a scan works whatever has
  // focus.
  qApp->installEventFilter(this);
}

ScanInput::~ScanInput() {
  if (qApp) qApp->removeEventFilter(this);
}

QString ScanInput::Text(const char* zh, const char* en) const {
  return QString::fromUtf8(ByLang(langId_, zh, en));
}

void ScanInput::SetActive(bool on) {
  active_ = on;
  buffer_.clear();
  for (unsigned i = 0; i < work_.TaskCount(); ++i) {
    ProgrammingTask* t = work_.CoreTask(i);
    // Busy tasks keep their mode and reserved number.
    if (!t || t->Busy()) continue;
    t->SetScanMode(on);
    // A number scanned for a chip that was never programmed goes back.
    if (!on) t->DropScanned();
  }
}

int ScanInput::Take(const QString& label) {
  LabelRefusal why;
  const std::optional<std::uint64_t> sn =
      ParseScanLabel(label.toStdString(), ScanPattern::FromProfile(profile_), &why);
  auto refuse = [&](const QString& text) {
    if (refused) refused(Text("条码被拒绝: ", "Label refused: ") + label + u'\n' + text);
    return -1;
  };
  if (!sn) return refuse(QString::fromStdString(ByLang(langId_, why.Zh.c_str(), why.En.c_str())));
  // The next socket waiting: selected, with a port, idle. Its number is
  // reserved now, so numbers go to chips in the order they were scanned.
  int next = -1;
  // Lowest index first; a socket already holding a reserved number is skipped, so two labels are
  // not given to one chip.
  for (unsigned i = 0; i < work_.TaskCount() && next < 0; ++i) {
    const CWorkDlg* row = work_.Task(i);
    const ProgrammingTask* t = work_.CoreTask(i);
    if (!t->Busy() && !t->ReservedSerial() && row->SelectBox()->isEnabled() &&
        row->SelectBox()->isChecked())
      next = static_cast<int>(i);
  }
  if (next < 0) return refuse(Text("没有等待序列号的插座", "No socket waits for a serial number"));
  ProgrammingTask* task = work_.CoreTask(static_cast<unsigned>(next));
  std::string used;
  // used holds the reason shown on refusal.
  if (!task->ReserveScanned(*sn, used)) return refuse(QString::fromStdString(used));
  task->SetScanMode(true);
  work_.Task(static_cast<unsigned>(next))->OnDownload();
  if (!task->Busy()) {
    // The start was refused (it said why): the number goes back.
    task->DropScanned();
    return -1;
  }
  return next;
}

bool ScanInput::eventFilter(QObject* watched, QEvent* event) {
  if (!active_ || event->type() != QEvent::KeyPress) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  // Dialogs (a password, a message) keep their keys.
  if (!w || w->window() != window_) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Shift and keypad are ignored so capitals and keypad digits count; Ctrl or Alt chords pass
  // through untouched.
  const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  if (mods != Qt::NoModifier) return false;
  // Keys further apart than kLabelGapMs start a new label, dropping half-typed text.
  if (lastKey_.isValid() && lastKey_.elapsed() > kLabelGapMs) buffer_.clear();
  lastKey_.start();
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    // A held Enter is swallowed without taking the label again.
    if (key->isAutoRepeat()) return true;
    const QString label = buffer_;
    buffer_.clear();
    // An empty Enter is still consumed, and Take's result is not used here; its refusals go
    // through refused.
    if (!label.isEmpty()) Take(label);
    return true;
  }
  const QString text = key->text();
  if (text.isEmpty() || !text.at(0).isPrint()) return false;  // Esc, arrows, F-keys
  // Printable keys are consumed, so while active they never reach the focused widget.
  buffer_ += text;
  return true;
}

}  // namespace qzisp::gui
