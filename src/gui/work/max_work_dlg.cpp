/*
 * Modal dialog that reads a task count as text and accepts it only after parsing and a range
 * check; on failure it reports through the replaceable showMessage and keeps the entry selected
 * for retyping. Ask wraps construction, exec and the result.
 */
#include "gui/work/max_work_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/common/string_table.h"
#include "gui/work/work_form_view.h"

namespace qzisp::gui {
namespace {

QString Pick(std::uint32_t langId, const char* zh, const char* en) {
  return QString::fromUtf8(ByLang(langId, zh, en));
}

}  // namespace

CMaxWorkDLg::CMaxWorkDLg(std::uint32_t langId, unsigned initial, QWidget* parent)
    : QDialog(parent), langId_(langId), value_(initial) {
  setWindowTitle(Pick(langId, "输入工作任务数", "Enter the number of tasks"));
  range_ = new QLabel(Pick(langId, "任务数 (1 - 40):", "Number of tasks (1 - 40):"), this);
  edit_ = new QLineEdit(QString::number(initial), this);
  edit_->setMaxLength(10);
  ok_ = new QPushButton(Pick(langId, "确认", "OK"), this);
  cancel_ = new QPushButton(Pick(langId, "取消", "Cancel"), this);
  ok_->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(range_);
  layout->addWidget(edit_);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &CMaxWorkDLg::accept);
  connect(cancel_, &QPushButton::clicked, this, &CMaxWorkDLg::reject);

  // Wide enough for the whole title beside the window's own buttons.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
  // Selected so that typing replaces the initial count.
  edit_->selectAll();

  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

void CMaxWorkDLg::accept() {
  bool ok = false;
  const QString text = edit_->text().trimmed();
  // Parsed as a 64-bit unsigned value so "0" and large numbers reach the range check; text that is
  // not a number fails parsing.
  const qulonglong v = text.toULongLong(&ok);
  if (!ok) {
    showMessage(Pick(langId_, "请输入正整数。", "Please enter a positive integer."));
  } else if (v < 1 || v > kMaxTasks) {
    showMessage(Pick(langId_, "请输入一个介于 1 和 40 之间的整数。",
                     "Please enter an integer between 1 and 40."));
  } else {
    value_ = static_cast<unsigned>(v);
    // value_ is set before the base accept, so Value() is right once exec returns Accepted.
    QDialog::accept();
    return;
  }
  // Reached only on a refusal: the dialog stays open.
  edit_->setFocus();
  edit_->selectAll();
}

std::optional<unsigned> CMaxWorkDLg::Ask(std::uint32_t langId, QWidget* parent, unsigned current) {
  CMaxWorkDLg dlg(langId, current, parent);
  // Cancel or closing the window gives nullopt.
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.Value();
}

}  // namespace qzisp::gui
