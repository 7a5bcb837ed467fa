#pragma once
// ScanInput: a barcode scanner on the station in scan mode. The scanner is
// a keyboard: it types the label and Enter. While scan mode is on, what is
// typed in the main window goes to the scan instead of the focused control
// (the serial number box would otherwise keep only its hexadecimal digits,
// and Enter would start "Download All"); Enter ends the label.
//
// A label is read under the profile's [Scan] pattern into a serial number,
// which must be one the series can still give; it then goes to the next
// socket that waits for one (a selected idle row with a port and no number
// waiting), and that socket starts: its chip gets exactly that number. A
// label that does not fit, a number used already or scanned for another
// socket, or no socket waiting: the label is refused whole, with the alarm
// and a message.
//
// UI thread only.
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace qzisp {
class Profile;
}

namespace qzisp::gui {

class CWorkFormView;

class ScanInput : public QObject {
  Q_OBJECT

 public:
  ScanInput(CWorkFormView& work, Profile& profile, std::uint16_t langId, QWidget* window);
  ~ScanInput() override;

  // Scan mode on or off; every task follows it.
  void SetActive(bool on);
  bool Active() const { return active_; }

  // A whole label as scanned. Returns the socket it went to, or -1 when it
  // was refused (refused has been told why).
  int Take(const QString& label);

  // Why a label was refused; a message box and the bell unless replaced.
  std::function<void(const QString&)> refused;

  // Keys further apart than this start a new label: a scanner types its
  // label in one burst, and what a hand typed long ago is no part of it.
  static constexpr int kLabelGapMs = 1000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString Text(const char* zh, const char* en) const;

  CWorkFormView& work_;
  Profile& profile_;
  std::uint16_t langId_;
  QWidget* window_;
  bool active_ = false;
  QString buffer_;
  QElapsedTimer lastKey_;
};

}  // namespace qzisp::gui
