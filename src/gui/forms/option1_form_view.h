#pragma once
// COPTION1FormView: the "Protection settings" tab. Flash is protected in
// sixteen groups of 4 KiB against MOVC reads and against IAP erase/write;
// the choices become the protection bytes at option addresses 0x80-0xFF in
// the layout of the model's family (Series 0xA00: 4 groups, 0x1800: 8,
// 0x1700: 16) and the two selection masks the model's configuration keeps.
// The form edits the masks; the document builds the bytes from them.

#include <array>
#include <cstdint>

#include "gui/forms/form_controls.h"
#include "gui/views/document_view.h"

class QCheckBox;

namespace qzisp {
class CQZISPDoc;
}

namespace qzisp::gui {

class COPTION1FormView : public FormPanel, public DocumentView {
  Q_OBJECT

 public:
  explicit COPTION1FormView(CQZISPDoc& doc, QWidget* parent = nullptr);

  QCheckBox* MovcBox(int group) const { return movc_[static_cast<size_t>(group)]; }
  QCheckBox* IapBox(int group) const { return iap_[static_cast<size_t>(group)]; }
  QCheckBox* MovcAllBox() const { return movcAll_; }  // 1037
  QCheckBox* IapAllBox() const { return iapAll_; }    // 1045

  // Boxes from the model's enable bits and the selection masks, then store.
  void Refresh();
  // Boxes from the protection bytes of a project just opened.
  void LoadFromOptionBytes();

  void OnRefresh() override { Refresh(); }
  void OnOptionLoad() override { LoadFromOptionBytes(); }

 private:
  void OnGroupClicked(bool movcRow);
  void OnAllClicked(bool movcRow);
  void Store();
  bool Usable(const QCheckBox* box) const;

  CQZISPDoc& doc_;
  std::array<QCheckBox*, 16> movc_{};
  std::array<QCheckBox*, 16> iap_{};
  QCheckBox* movcAll_;
  QCheckBox* iapAll_;
};

}  // namespace qzisp::gui
