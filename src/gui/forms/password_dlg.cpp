/*
 * A modal password dialog. Its line edit takes at most eight characters and strips anything that
 * is not a hexadecimal digit as it is typed. On OK the text is turned into four bytes by
 * PasswordBytesFromText and kept for Bytes(). Captions are chosen by the language id passed in.
 */
#include "gui/forms/password_dlg.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/common/string_table.h"
#include "core/image/project_file.h"

namespace qzisp::gui {

QString FilterHexDigits(const QString& text) {
  QString out;
  // Upper-cases the text first, so "a1z" becomes "A1".
  for (QChar c : text.toUpper())
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) out += c;
  return out;
}

Password::Password(std::uint16_t langId, QWidget* parent) : QDialog(parent) {
  auto pick = [langId](const char* zh, const char* en) {
    return QString::fromUtf8(ByLang(langId, zh, en));
  };
  setWindowTitle(pick("请输入密码", "Please input a password"));

  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("1067"));
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  edit_->setFont(font);
  edit_->setAlignment(Qt::AlignCenter);
  edit_->setMaxLength(8);
  // A width of thirteen digits leaves space around the eight centred digits.
  edit_->setMinimumWidth(edit_->fontMetrics().horizontalAdvance(QStringLiteral("0000000000000")));

  ok_ = new QPushButton(pick("确认", "OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(pick("取消", "Cancel"), this);

  auto* entryRow = new QHBoxLayout;
  entryRow->addStretch(1);
  entryRow->addWidget(edit_, 3);
  entryRow->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addSpacing(12);
  layout->addLayout(entryRow);
  layout->addSpacing(12);
  layout->addLayout(buttons);
  setMinimumWidth(360);

  connect(edit_, &QLineEdit::textChanged, this, &Password::OnTextChanged);
  connect(ok_, &QPushButton::clicked, this, &Password::accept);
  connect(cancel_, &QPushButton::clicked, this, &Password::reject);
}

QString Password::Text() const {
  return edit_->text();
}

void Password::OnTextChanged(const QString& text) {
  const QString filtered = FilterHexDigits(text);
  // Text that is already clean returns at once. setText below emits textChanged again, and this
  // check ends that second call.
  if (filtered == text) return;
  edit_->setText(filtered);
  edit_->setFocus();
  // Focus and the cursor go to the end of the filtered text, so typing carries on after it.
  edit_->setCursorPosition(static_cast<int>(filtered.size()));
}

void Password::accept() {
  // The bytes are taken only on OK; after Cancel, Bytes() keeps whatever it held before.
  const PasswordBytes b = PasswordBytesFromText(edit_->text().toStdString());
  std::copy(b.begin(), b.end(), bytes_.begin());
  QDialog::accept();
}

}  // namespace qzisp::gui
