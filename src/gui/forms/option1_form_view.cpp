/*
 * Builds two rows of sixteen check boxes, one box per 4 KiB flash group, for protection against
 * MOVC reads and against IAP erase/write, each row with an ALL box. Refresh takes the enabled
 * states from the model's enable bits and the checked states from the document's selection masks,
 * then writes the masks back. LoadFromOptionBytes takes the masks from an opened project's option
 * bytes instead. Clicks on a group box or an ALL box keep the ALL box in step and call Store,
 * which packs the boxes into two 16-bit masks for the document.
 */
#include "gui/forms/option1_form_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <optional>

#include "core/image/option_area.h"
#include "core/image/qzisp_doc.h"
#include "gui/forms/form_controls.h"

namespace qzisp::gui {
namespace {

// Object names per group, with index k standing for group k. The ids are not consecutive, so these
// tables, not arithmetic, tie each group to its id.
constexpr int kMovcIds[16] = {1020, 1021, 1022, 1023, 1024, 1025, 1027, 1028,
                              1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036};
constexpr int kIapIds[16] = {1026, 1038, 1039, 1040, 1041, 1042, 1043, 1044,
                             1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053};
constexpr int kIdMovcAll = 1037;
constexpr int kIdIapAll = 1045;

// Bytes of flash per protection group: group k covers k*0x1000 up to (k+1)*0x1000.
constexpr std::uint32_t kGroupSize = 0x1000;

bool Bit(unsigned value, int k) {
  return (value >> k) & 1u;
}

}  // namespace

COPTION1FormView::COPTION1FormView(CQZISPDoc& doc, QWidget* parent) : FormPanel(parent), doc_(doc) {
  auto makeRow = [this](int groupId, unsigned caption, int allId, const int* ids,
                        std::array<QCheckBox*, 16>& boxes, QCheckBox*& all, bool movcRow) {
    auto* group = new QGroupBox(Str(caption), this);
    group->setObjectName(IdName(groupId));
    auto* grid = new QGridLayout(group);
    all = new QCheckBox(QStringLiteral("ALL"), group);
    all->setObjectName(IdName(allId));
    grid->addWidget(all, 0, 0);
    for (int k = 0; k < 16; ++k) {
      // Box k is captioned 4k to 4k+3; box 2, for example, reads "8-11".
      auto* box = new QCheckBox(QStringLiteral("%1-%2").arg(4 * k).arg(4 * k + 3), group);
      box->setObjectName(IdName(ids[k]));
      boxes[static_cast<size_t>(k)] = box;
      // Row 0 holds the ALL box; the sixteen group boxes fill rows 1 and 2, eight to a row.
      grid->addWidget(box, 1 + k / 8, k % 8);
      connect(box, &QCheckBox::clicked, this, [this, movcRow] { OnGroupClicked(movcRow); });
    }
    connect(all, &QCheckBox::clicked, this, [this, movcRow] { OnAllClicked(movcRow); });
    return group;
  };
  auto* layout = new QVBoxLayout(Panel());
  layout->addWidget(makeRow(1086, 55, kIdMovcAll, kMovcIds, movc_, movcAll_, true));
  layout->addWidget(makeRow(1087, 56, kIdIapAll, kIapIds, iap_, iapAll_, false));
  layout->addStretch();
}

void COPTION1FormView::Store() {
  // Bit k is set when box k is checked, whether or not it is enabled; boxes 0 and 3 checked give
  // 0x0009.
  std::uint16_t movc = 0, iap = 0;
  for (int k = 0; k < 16; ++k) {
    if (movc_[static_cast<size_t>(k)]->isChecked())
      movc = static_cast<std::uint16_t>(movc | (1u << k));
    if (iap_[static_cast<size_t>(k)]->isChecked())
      iap = static_cast<std::uint16_t>(iap | (1u << k));
  }
  // The document builds the protection bytes from the masks, for every
  // front end alike.
  doc_.SetProtectionMasks(movc, iap);
}

bool COPTION1FormView::Usable(const QCheckBox* box) const {
  // Whether the model lets this box change, whatever the batch lock does
  // to the form as a whole: a form disabled while chips are programmed
  // must still show, and later store, the document's state.
  return box->isEnabledTo(this);
}

void COPTION1FormView::Refresh() {
  const ModelSettings& s = doc_.Settings;
  int movcEnabled = 0;
  for (int k = 0; k < 16; ++k) {
    QCheckBox* m = movc_[static_cast<size_t>(k)];
    QCheckBox* i = iap_[static_cast<size_t>(k)];
    // The MOVC row is enabled from IapRdEnable and the IAP row from IapEwEnable. Checked states
    // are copied from the masks even for disabled boxes.
    m->setEnabled(Bit(s.IapRdEnable, k));
    i->setEnabled(Bit(s.IapEwEnable, k));
    if (Usable(m)) ++movcEnabled;
    m->setChecked(Bit(doc_.MovcSelectionMask, k));
    i->setChecked(Bit(doc_.IapSelectionMask, k));
  }
  // allMovc starts false when no MOVC box is usable, so that ALL box shows unchecked. allIap
  // always starts true, so an IAP row with no usable box shows ALL checked.
  bool allMovc = movcEnabled > 0, allIap = true;
  for (int k = 0; k < 16; ++k) {
    const QCheckBox* m = movc_[static_cast<size_t>(k)];
    const QCheckBox* i = iap_[static_cast<size_t>(k)];
    if (Usable(m)) allMovc = allMovc && m->isChecked();
    if (Usable(i)) allIap = allIap && i->isChecked();
  }
  // Only the MOVC ALL box is disabled when no MOVC group is usable.
  movcAll_->setEnabled(movcEnabled > 0);
  movcAll_->setChecked(allMovc);
  iapAll_->setChecked(allIap);
  // Every refresh ends by storing, so the document's masks match the boxes afterwards.
  Store();
}

void COPTION1FormView::LoadFromOptionBytes() {
  // When no masks can be read, every box stays unchecked and the document's selection masks are
  // left as they were.
  const std::optional<ProtectionMasks> masks =
      ReadProtectionMasks(doc_.Modes.McuSeries, doc_.Record.FlashSize, doc_.OptionImage);
  const std::uint32_t flash = doc_.Record.FlashSize;
  bool allMovc = true, allIap = true;
  for (int k = 0; k < 16; ++k) {
    QCheckBox* m = movc_[static_cast<size_t>(k)];
    QCheckBox* i = iap_[static_cast<size_t>(k)];
    m->setChecked(false);
    i->setChecked(false);
    // Groups that start at or beyond the flash size stay unchecked and are left out of the ALL
    // test; with 0x4000 bytes of flash, groups 4 and up are skipped. With no masks every group is
    // skipped, so both ALL boxes end up checked.
    if (static_cast<std::uint32_t>(k) * kGroupSize >= flash || !masks) continue;
    const bool movcOn = Bit(masks->Movc, k), iapOn = Bit(masks->Iap, k);
    m->setChecked(movcOn);
    i->setChecked(iapOn);
    allMovc = allMovc && movcOn;
    allIap = allIap && iapOn;
  }
  movcAll_->setChecked(allMovc);
  iapAll_->setChecked(allIap);

  // The project's protection becomes the selection, so the refresh that
  // follows every open writes these bytes again instead of the model's
  // saved choice.
  if (masks) doc_.SetProtectionMasks(masks->Movc, masks->Iap);
}

void COPTION1FormView::OnGroupClicked(bool movcRow) {
  const auto& boxes = movcRow ? movc_ : iap_;
  // ALL is checked when every usable box in the row is checked; unusable boxes are ignored, so a
  // row with no usable box shows ALL checked.
  bool all = true;
  for (const QCheckBox* b : boxes)
    if (Usable(b)) all = all && b->isChecked();
  (movcRow ? movcAll_ : iapAll_)->setChecked(all);
  Store();
}

void COPTION1FormView::OnAllClicked(bool movcRow) {
  const bool on = (movcRow ? movcAll_ : iapAll_)->isChecked();
  // Only usable boxes follow ALL; boxes the model disables keep their state, and Store still
  // counts them.
  for (QCheckBox* b : movcRow ? movc_ : iap_)
    if (Usable(b)) b->setChecked(on);
  Store();
}

}  // namespace qzisp::gui
