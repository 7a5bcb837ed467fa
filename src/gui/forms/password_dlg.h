#pragma once
// Password: asks for the four-byte project password as up to eight
// hexadecimal digits. Shown when a protected project is opened and when a
// project being saved gets a password; comparing and storing the bytes is
// the caller's business.
#include <QDialog>

#include <array>
#include <cstdint>

class QLineEdit;
class QPushButton;

namespace qzisp::gui {

class Password : public QDialog {
  Q_OBJECT

 public:
  explicit Password(std::uint16_t langId, QWidget* parent = nullptr);

  QLineEdit* Entry() const { return edit_; }  // 1067
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The entered (filtered) text and, after OK, its four bytes, byte 0 from
  // the first two digits.
  QString Text() const;
  const std::array<std::uint8_t, 4>& Bytes() const { return bytes_; }

  void accept() override;

 private:
  void OnTextChanged(const QString& text);

  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
  std::array<std::uint8_t, 4> bytes_{};
};

// Upper case, only 0-9 and A-F kept.
QString FilterHexDigits(const QString& text);

}  // namespace qzisp::gui
