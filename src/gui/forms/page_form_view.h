#pragma once
// CPageFormView: the erase page and burn page tabs. A grid of 64 page boxes
// (00-63) in eight columns of 8 KiB blocks, a box per column (C0-C7) and an
// ALL box, bound to the document's ErasePages (mode 0) or BurnPages
// (mode 1). Pages starting at or beyond RomSize are disabled; a model with
// EraseAll disables the whole grid. Every click stores the map at once.

#include <array>
#include <cstdint>

#include "gui/forms/form_controls.h"
#include "gui/views/document_view.h"

class QCheckBox;

namespace qzisp {
class CQZISPDoc;
}

namespace qzisp::gui {

class CPageFormView : public FormPanel, public DocumentView {
  Q_OBJECT

 public:
  enum Mode { kErasePages = 0, kBurnPages = 1 };

  explicit CPageFormView(CQZISPDoc& doc, QWidget* parent = nullptr);

  // Set by the main window right after creation; fills the grid.
  void SetMode(Mode mode);

  QCheckBox* AllBox() const { return all_; }  // 1014
  QCheckBox* ColumnBox(int block) const { return columns_[static_cast<size_t>(block)]; }
  QCheckBox* PageBox(int page) const { return pages_[static_cast<size_t>(page)]; }

  // Fill from the document; writes nothing.
  void Fill();

  void OnRefresh() override { Fill(); }
  void OnReinitialise() override { Fill(); }

 private:
  void OnColumnClicked(int block);
  void OnPageClicked(int block);
  void OnAllClicked();
  void RecomputeAllAndStore();
  void Store();
  bool Usable(const QCheckBox* box) const;

  CQZISPDoc& doc_;
  Mode mode_ = kErasePages;
  std::uint8_t map_[8] = {};
  std::uint32_t romSize_ = 0;
  QCheckBox* all_;
  std::array<QCheckBox*, 8> columns_{};
  std::array<QCheckBox*, 64> pages_{};
};

}  // namespace qzisp::gui
