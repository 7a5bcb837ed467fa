#pragma once
// COPTION0FormView: the "Code options" tab. Reset pin function and level,
// crystal, BOR threshold, wait time after reset and the watchdog switch,
// each stored at once as one small number at its option address in the
// document's OptionImage. Which controls may be used follows the model's
// ModelSettings flags.

#include <cstdint>

#include "gui/forms/form_controls.h"
#include "gui/views/document_view.h"

class QCheckBox;
class QGroupBox;
class QRadioButton;

namespace qzisp {
class CQZISPDoc;
}

namespace qzisp::gui {

// Control ids of the form (the objects' names).
namespace option0_form {
inline constexpr int kIdResetExternal = 1038, kIdResetGpio = 1039;
inline constexpr int kIdLevelHigh = 1040, kIdLevelLow = 1041;
inline constexpr int kIdBorFirst = 1042;  // 1042..1049, 1.8 V .. 4.2 V
inline constexpr int kIdWait1 = 1050, kIdWait4 = 1051, kIdWait8 = 1052, kIdWait16 = 1053;
inline constexpr int kIdCrystalLow = 1054, kIdCrystalHigh = 1055;
inline constexpr int kIdWatchdog = 1056;
}  // namespace option0_form

class COPTION0FormView : public FormPanel, public DocumentView {
  Q_OBJECT

 public:
  explicit COPTION0FormView(CQZISPDoc& doc, QWidget* parent = nullptr);

  QRadioButton* Radio(int id) const;                    // 1038-1055
  QCheckBox* WatchdogBox() const { return watchdog_; }  // 1056

  // Enabled and checked states from the model flags and the option bytes.
  void Refresh();
  void OnRefresh() override { Refresh(); }

 private:
  QRadioButton* AddRadio(QGroupBox* group, int id, const QString& caption);
  void Store(unsigned address, std::uint8_t value);
  void OnResetPin(bool gpio);

  CQZISPDoc& doc_;
  QCheckBox* watchdog_;
};

}  // namespace qzisp::gui
