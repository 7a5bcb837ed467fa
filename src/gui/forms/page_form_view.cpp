#include "gui/forms/page_form_view.h"

#include <QCheckBox>
#include <QGridLayout>

#include <cstring>

#include "core/image/qzisp_doc.h"
#include "gui/forms/form_controls.h"

namespace qzisp::gui {
namespace {

// Dialog ids of the column boxes and of each block's first page box.
constexpr int kColumnIds[8] = {1016, 1018, 1019, 1020, 1021, 1022, 1023, 1024};
constexpr int kFirstPageIds[8] = {1025, 1042, 1050, 1058, 1066, 1074, 1082, 1090};

constexpr std::uint32_t kBlockSize = 0x2000;

}  // namespace

CPageFormView::CPageFormView(CQZISPDoc& doc, QWidget* parent) : FormPanel(parent), doc_(doc) {
  auto* grid = new QGridLayout(Panel());
  all_ = new QCheckBox(QStringLiteral("ALL"), this);
  all_->setObjectName(IdName(1014));
  grid->addWidget(all_, 0, 0);
  for (int b = 0; b < 8; ++b) {
    QCheckBox* column = new QCheckBox(QStringLiteral("C%1").arg(b), this);
    column->setObjectName(IdName(kColumnIds[b]));
    columns_[static_cast<size_t>(b)] = column;
    grid->addWidget(column, 1, b);
    connect(column, &QCheckBox::clicked, this, [this, b] { OnColumnClicked(b); });
    for (int j = 0; j < 8; ++j) {
      const int page = 8 * b + j;
      QCheckBox* box = new QCheckBox(QString::asprintf("%02d", page), this);
      box->setObjectName(IdName(kFirstPageIds[b] + j));
      pages_[static_cast<size_t>(page)] = box;
      grid->addWidget(box, 2 + j, b);
      connect(box, &QCheckBox::clicked, this, [this, b] { OnPageClicked(b); });
    }
  }
  grid->setRowStretch(10, 1);
  grid->setColumnStretch(8, 1);
  connect(all_, &QCheckBox::clicked, this, &CPageFormView::OnAllClicked);
}

bool CPageFormView::Usable(const QCheckBox* box) const {
  // Whether the model lets this box change, whatever the batch lock does
  // to the form as a whole: while chips are programmed the form is disabled
  // but must still show the maps in force, and store them once unlocked.
  return box->isEnabledTo(this);
}

void CPageFormView::SetMode(Mode mode) {
  mode_ = mode;
  Fill();
}

void CPageFormView::Fill() {
  romSize_ = doc_.RomSize;
  std::memcpy(map_, mode_ == kErasePages ? doc_.ErasePages : doc_.BurnPages, sizeof map_);

  // Every box is set once, to what it shows: the views are refreshed after
  // every chip of a batch, and a grid that did not change is left as it is
  // (a box cleared and checked again is two repaints and two accessibility
  // events, for 146 boxes in the two forms).
  const bool locked = doc_.Settings.EraseAll != 0;
  bool all = true;
  for (int b = 0; b < 8; ++b) {
    bool usable = false;  // the model has a page in the block
    bool full = true;
    for (int j = 0; j < 8; ++j) {
      QCheckBox* box = pages_[static_cast<size_t>(8 * b + j)];
      const std::uint32_t start =
          static_cast<std::uint32_t>(b) * kBlockSize + static_cast<std::uint32_t>(j) * kPageSize;
      const bool inside = start < romSize_;
      const bool set = inside && ((map_[b] >> j) & 1u);
      usable = usable || inside;
      if (inside) full = full && set;
      box->setEnabled(inside && !locked);
      box->setChecked(set);
    }
    QCheckBox* column = columns_[static_cast<size_t>(b)];
    column->setEnabled(usable && !locked);
    column->setChecked(usable && full);
    if (usable) all = all && full;
  }
  all_->setChecked(all);
  all_->setEnabled(!locked);
}

void CPageFormView::OnColumnClicked(int block) {
  const bool on = columns_[static_cast<size_t>(block)]->isChecked();
  for (int j = 0; j < 8; ++j) {
    QCheckBox* box = pages_[static_cast<size_t>(8 * block + j)];
    if (Usable(box)) box->setChecked(on);
  }
  RecomputeAllAndStore();
}

void CPageFormView::OnPageClicked(int block) {
  bool full = true;
  for (int j = 0; j < 8; ++j) {
    QCheckBox* box = pages_[static_cast<size_t>(8 * block + j)];
    if (Usable(box)) full = full && box->isChecked();
  }
  columns_[static_cast<size_t>(block)]->setChecked(full);
  RecomputeAllAndStore();
}

void CPageFormView::OnAllClicked() {
  const bool on = all_->isChecked();
  for (QCheckBox* c : columns_)
    if (Usable(c)) c->setChecked(on);
  for (QCheckBox* p : pages_)
    if (Usable(p)) p->setChecked(on);
  Store();
}

void CPageFormView::RecomputeAllAndStore() {
  bool all = true;
  for (QCheckBox* c : columns_)
    if (Usable(c)) all = all && c->isChecked();
  all_->setChecked(all);
  Store();
}

void CPageFormView::Store() {
  for (int b = 0; b < 8; ++b) {
    std::uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) {
      const QCheckBox* box = pages_[static_cast<size_t>(8 * b + j)];
      if (Usable(box) && box->isChecked()) byte = static_cast<std::uint8_t>(byte | (1u << j));
    }
    map_[b] = byte;
  }
  doc_.SetPageMap(mode_ == kErasePages, map_);
}

}  // namespace qzisp::gui
