#include "gui/forms/option1_form_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <cstring>

#include "gui/forms/form_controls.h"
#include "core/image/option_layout.h"
#include "core/image/qzisp_doc.h"

namespace qzisp::gui {
namespace {

constexpr int kMovcIds[16] = {1020, 1021, 1022, 1023, 1024, 1025, 1027, 1028,
                              1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036};
constexpr int kIapIds[16] = {1026, 1038, 1039, 1040, 1041, 1042, 1043, 1044,
                             1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053};
constexpr int kIdMovcAll = 1037;
constexpr int kIdIapAll = 1045;

constexpr std::uint32_t kGroupSize = 0x1000;

std::uint8_t Complement(std::uint8_t b) { return b ? static_cast<std::uint8_t>(0xFF - b) : 0; }
bool Bit(unsigned value, int k) { return (value >> k) & 1u; }

// The layout a project's protection bytes are read in: McuSeries 0, 1 and 2
// name the 16-, 8- and 4-group layouts; descriptions that give the family
// code itself (0x1700, 0x1800, 0xA00) mean the same. -1: no layout.
int LoadLayout(std::uint32_t mcuSeries) {
  switch (mcuSeries) {
    case 0: case 0x1700: return 0;
    case 1: case 0x1800: return 1;
    case 2: case 0xA00: return 2;
    default: return -1;
  }
}

}  // namespace

void WriteProtectionBytes(std::uint32_t series, std::uint16_t movc, std::uint16_t iap,
                          std::uint8_t* option) {
  std::memset(option + 0x80, 0, 0x80);
  switch (series) {
    case 0xA00:
      option[0x88] = static_cast<std::uint8_t>((movc & 0x0F) | ((iap & 0x0F) << 4));
      break;
    case 0x1800:
      option[0x80] = static_cast<std::uint8_t>(movc & 0xFF);
      option[0x81] = static_cast<std::uint8_t>(iap & 0xFF);
      break;
    case 0x1700:
      option[0x80] = static_cast<std::uint8_t>(movc & 0xFF);
      option[0x82] = static_cast<std::uint8_t>(movc >> 8);
      option[0x81] = Complement(option[0x80]);
      option[0x83] = Complement(option[0x82]);
      for (int j = 0; j < 8; ++j) {
        const std::uint8_t b = static_cast<std::uint8_t>((Bit(iap, 2 * j) ? 0x0F : 0) |
                                                         (Bit(iap, 2 * j + 1) ? 0xF0 : 0));
        option[0x90 + 2 * j] = b;
        option[0x91 + 2 * j] = Complement(b);
      }
      break;
    default:
      break;
  }
}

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
      auto* box = new QCheckBox(QStringLiteral("%1-%2").arg(4 * k).arg(4 * k + 3), group);
      box->setObjectName(IdName(ids[k]));
      boxes[static_cast<size_t>(k)] = box;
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
  std::uint16_t movc = 0, iap = 0;
  for (int k = 0; k < 16; ++k) {
    if (movc_[static_cast<size_t>(k)]->isChecked()) movc = static_cast<std::uint16_t>(movc | (1u << k));
    if (iap_[static_cast<size_t>(k)]->isChecked()) iap = static_cast<std::uint16_t>(iap | (1u << k));
  }
  std::uint8_t area[option::kAreaSize];
  doc_.OptionBytes(0, area, sizeof area);
  WriteProtectionBytes(doc_.Settings.Series, movc, iap, area);
  doc_.SetOptionBytes(option::kHighBlock, area + option::kHighBlock, option::kAreaSize - option::kHighBlock);
  doc_.SetProtectionMasks(movc, iap);
}

void COPTION1FormView::Refresh() {
  const ModelSettings& s = doc_.Settings;
  int movcEnabled = 0;
  for (int k = 0; k < 16; ++k) {
    QCheckBox* m = movc_[static_cast<size_t>(k)];
    QCheckBox* i = iap_[static_cast<size_t>(k)];
    m->setEnabled(Bit(s.IapRdEnable, k));
    i->setEnabled(Bit(s.IapEwEnable, k));
    if (m->isEnabled()) ++movcEnabled;
    m->setChecked(Bit(doc_.MovcSelectionMask, k));
    i->setChecked(Bit(doc_.IapSelectionMask, k));
  }
  bool allMovc = movcEnabled > 0, allIap = true;
  for (int k = 0; k < 16; ++k) {
    const QCheckBox* m = movc_[static_cast<size_t>(k)];
    const QCheckBox* i = iap_[static_cast<size_t>(k)];
    if (m->isEnabled()) allMovc = allMovc && m->isChecked();
    if (i->isEnabled()) allIap = allIap && i->isChecked();
  }
  movcAll_->setEnabled(movcEnabled > 0);
  movcAll_->setChecked(allMovc);
  iapAll_->setChecked(allIap);
  Store();
}

void COPTION1FormView::LoadFromOptionBytes() {
  const std::uint8_t* o = doc_.OptionImage;
  const int layout = LoadLayout(doc_.Modes.McuSeries);
  const std::uint32_t flash = doc_.Record.FlashSize;
  bool allMovc = true, allIap = true;
  for (int k = 0; k < 16; ++k) {
    QCheckBox* m = movc_[static_cast<size_t>(k)];
    QCheckBox* i = iap_[static_cast<size_t>(k)];
    m->setChecked(false);
    i->setChecked(false);
    if (static_cast<std::uint32_t>(k) * kGroupSize >= flash) continue;
    bool movcOn = false, iapOn = false;
    switch (layout) {
      case 0: {
        movcOn = k < 8 ? Bit(o[0x80], k) : Bit(o[0x82], k - 8);
        // The IAP pairs: group 2j is the low nibble of 0x90 + 2j, group
        // 2j + 1 its high nibble.
        const std::uint8_t pair = o[0x90 + 2 * (k / 2)];
        iapOn = (k % 2 == 0 ? (pair & 0x0F) : (pair & 0xF0)) != 0;
        break;
      }
      case 1:
        movcOn = k < 8 && Bit(o[0x80], k);
        iapOn = k < 8 && Bit(o[0x81], k);
        break;
      case 2:
        movcOn = k < 4 && Bit(o[0x88], k);
        iapOn = k < 4 && Bit(o[0x88], k + 4);
        break;
      default:
        continue;
    }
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
  if (layout >= 0) {
    std::uint16_t movc = 0, iap = 0;
    for (int k = 0; k < 16; ++k) {
      if (movc_[static_cast<size_t>(k)]->isChecked()) movc = static_cast<std::uint16_t>(movc | (1u << k));
      if (iap_[static_cast<size_t>(k)]->isChecked()) iap = static_cast<std::uint16_t>(iap | (1u << k));
    }
    doc_.SetProtectionMasks(movc, iap);
  }
}

void COPTION1FormView::OnGroupClicked(bool movcRow) {
  const auto& boxes = movcRow ? movc_ : iap_;
  bool all = true;
  for (const QCheckBox* b : boxes)
    if (b->isEnabled()) all = all && b->isChecked();
  (movcRow ? movcAll_ : iapAll_)->setChecked(all);
  Store();
}

void COPTION1FormView::OnAllClicked(bool movcRow) {
  const bool on = (movcRow ? movcAll_ : iapAll_)->isChecked();
  for (QCheckBox* b : movcRow ? movc_ : iap_)
    if (b->isEnabled()) b->setChecked(on);
  Store();
}

}  // namespace qzisp::gui
