#pragma once
// CMaxWorkDLg: asks for the number of work tasks (1 to 40). The new number
// takes effect when the program starts again.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qzisp::gui {

class CMaxWorkDLg : public QDialog {
  Q_OBJECT

 public:
  CMaxWorkDLg(std::uint32_t langId, unsigned initial, QWidget* parent = nullptr);

  QLineEdit* ValueEdit() const { return edit_; }  // 1011
  QLabel* RangeText() const { return range_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The accepted value; meaningful after the dialog was accepted.
  unsigned Value() const { return value_; }

  // Checks the entry: accepts the dialog, or shows the range message and
  // keeps it open with the entry selected.
  void accept() override;

  // Shows the range message; a message box unless replaced (tests).
  std::function<void(const QString&)> showMessage;

  // Runs the dialog modally, starting at the current count; the value on
  // OK, nullopt on Cancel.
  static std::optional<unsigned> Ask(std::uint32_t langId, QWidget* parent, unsigned current = 1);

 private:
  std::uint32_t langId_;
  unsigned value_;
  QLabel* range_;
  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace qzisp::gui
