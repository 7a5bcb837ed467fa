/*
 * Builds the code-option form on a scrolling panel: five radio groups and a watchdog check box,
 * each control named by its dialog id so Radio() can find it again. Every click writes one small
 * value straight into the document's option bytes through Store; the form keeps no copy of its
 * own. Refresh works the other way round. It enables controls from the model's ModelSettings flags
 * and series, then sets the checked states from the option bytes through SetRadioStates, so a byte
 * that matches no radio leaves its group empty. OnResetPin ties the reset-level radios to the
 * reset-pin choice.
 */
#include "gui/forms/option0_form_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/image/option_layout.h"
#include "core/image/qzisp_doc.h"
#include "gui/forms/form_controls.h"

namespace qzisp::gui {

using namespace option0_form;

namespace {

// Short local names for the option addresses that the handlers write and Refresh reads.
constexpr unsigned kOptResetLevel = option::kResetLevel;
constexpr unsigned kOptResetPin = option::kResetPin;
constexpr unsigned kOptCrystal = option::kCrystal;
constexpr unsigned kOptWaitTime = option::kWaitTime;
constexpr unsigned kOptBor = option::kBrownOut;
constexpr unsigned kOptWatchdog = option::kWatchdog;

// Wait-time radios in screen order and the value each stores.
struct WaitRadio {
  int id;
  const char* caption;
  std::uint8_t value;
};
// The stored value does not follow screen order: 1ms stores 2, 4ms stores 1, 8ms stores 0 and 16ms
// stores 3. Refresh maps the bytes back the same way, so the two must be changed together.
constexpr WaitRadio kWaitRadios[] = {
    {kIdWait1, "1ms", 2}, {kIdWait4, "4ms", 1}, {kIdWait8, "8ms", 0}, {kIdWait16, "16ms", 3}};

// Indexed by the BOR value: radio kIdBorFirst + k stores k and shows kBorCaptions[k].
constexpr const char* kBorCaptions[8] = {"1.8V", "2.0V", "2.4V", "2.6V",
                                         "3.0V", "3.6V", "3.9V", "4.2V"};

// Group boxes get an id object name as well, so the find-by-id lookup covers them just as it
// covers the controls.
QGroupBox* NewGroup(QWidget* parent, int id, unsigned text) {
  auto* g = new QGroupBox(Str(text), parent);
  g->setObjectName(IdName(id));
  return g;
}

}  // namespace

COPTION0FormView::COPTION0FormView(CQZISPDoc& doc, QWidget* parent) : FormPanel(parent), doc_(doc) {
  QGroupBox* pin = NewGroup(this, 1081, 38);
  auto* pinLayout = new QVBoxLayout(pin);
  pinLayout->addWidget(AddRadio(pin, kIdResetExternal, Str(39)));
  pinLayout->addWidget(AddRadio(pin, kIdResetGpio, Str(40)));

  QGroupBox* level = NewGroup(this, 1082, 41);
  auto* levelLayout = new QVBoxLayout(level);
  levelLayout->addWidget(AddRadio(level, kIdLevelHigh, Str(42)));
  levelLayout->addWidget(AddRadio(level, kIdLevelLow, Str(48)));

  QGroupBox* crystal = NewGroup(this, 1083, 49);
  auto* crystalLayout = new QVBoxLayout(crystal);
  crystalLayout->addWidget(AddRadio(crystal, kIdCrystalLow, Str(50)));
  crystalLayout->addWidget(AddRadio(crystal, kIdCrystalHigh, Str(51)));

  QGroupBox* bor = NewGroup(this, 1084, 52);
  auto* borLayout = new QGridLayout(bor);
  // Eight BOR radios in two rows of four: k / 4 is the row and k % 4 the column, so 2.6V (k = 3)
  // sits at row 0, column 3.
  for (int k = 0; k < 8; ++k)
    borLayout->addWidget(AddRadio(bor, kIdBorFirst + k, QString::fromLatin1(kBorCaptions[k])),
                         k / 4, k % 4);

  QGroupBox* wait = NewGroup(this, 1085, 53);
  auto* waitLayout = new QHBoxLayout(wait);
  for (const WaitRadio& w : kWaitRadios)
    waitLayout->addWidget(AddRadio(wait, w.id, QString::fromLatin1(w.caption)));

  watchdog_ = new QCheckBox(Str(54), this);
  watchdog_->setObjectName(IdName(kIdWatchdog));

  // The groups sit in two columns of three rows; the stretch row and column keep them packed at
  // the top left when the pane is larger.
  auto* grid = new QGridLayout(Panel());
  grid->addWidget(pin, 0, 0);
  grid->addWidget(level, 1, 0);
  grid->addWidget(crystal, 2, 0);
  grid->addWidget(bor, 0, 1);
  grid->addWidget(wait, 1, 1);
  grid->addWidget(watchdog_, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(2, 1);

  // clicked fires only on user action, not on the setChecked calls in Refresh, so a refresh never
  // writes option bytes.
  connect(Radio(kIdResetExternal), &QRadioButton::clicked, this, [this] { OnResetPin(false); });
  connect(Radio(kIdResetGpio), &QRadioButton::clicked, this, [this] { OnResetPin(true); });
  connect(Radio(kIdLevelHigh), &QRadioButton::clicked, this, [this] { Store(kOptResetLevel, 0); });
  connect(Radio(kIdLevelLow), &QRadioButton::clicked, this, [this] { Store(kOptResetLevel, 1); });
  connect(Radio(kIdCrystalLow), &QRadioButton::clicked, this, [this] { Store(kOptCrystal, 0); });
  connect(Radio(kIdCrystalHigh), &QRadioButton::clicked, this, [this] { Store(kOptCrystal, 1); });
  // 1.8 V is never enabled, so it has no handler.
  for (int k = 1; k < 8; ++k)
    connect(Radio(kIdBorFirst + k), &QRadioButton::clicked, this,
            [this, k] { Store(kOptBor, static_cast<std::uint8_t>(k)); });
  // Capturing w.value by copy stores the table's encoding, not the radio's screen position.
  for (const WaitRadio& w : kWaitRadios)
    connect(Radio(w.id), &QRadioButton::clicked, this,
            [this, v = w.value] { Store(kOptWaitTime, v); });
  // The watchdog stores 1 when checked and 0 when cleared.
  connect(watchdog_, &QCheckBox::clicked, this,
          [this](bool checked) { Store(kOptWatchdog, checked ? 1 : 0); });
}

// Radios that share a group box as parent are auto-exclusive within it, so each group acts as a
// single choice.
QRadioButton* COPTION0FormView::AddRadio(QGroupBox* group, int id, const QString& caption) {
  auto* r = new QRadioButton(caption, group);
  r->setObjectName(IdName(id));
  return r;
}

QRadioButton* COPTION0FormView::Radio(int id) const {
  return Control<QRadioButton>(this, id);
}

void COPTION0FormView::Store(unsigned address, std::uint8_t value) {
  doc_.SetOptionByte(address, value);
}

// Choosing GPIO stores 1 and disables both level radios. Choosing the external reset stores 0 and
// enables them only if the model's Opt30En flag is set.
void COPTION0FormView::OnResetPin(bool gpio) {
  Store(kOptResetPin, gpio ? 1 : 0);
  const bool levelEnabled = !gpio && doc_.Settings.Opt30En != 0;
  Radio(kIdLevelHigh)->setEnabled(levelEnabled);
  Radio(kIdLevelLow)->setEnabled(levelEnabled);
}

void COPTION0FormView::Refresh() {
  const ModelSettings& s = doc_.Settings;
  const std::uint8_t* o = doc_.OptionImage;

  QRadioButton* high = Radio(kIdLevelHigh);
  QRadioButton* low = Radio(kIdLevelLow);
  // On series 0xA00 and 0x1800 the level radios follow Opt30En; on 0x1700 they are enabled only
  // while the stored reset-pin byte is 0. On any other series their enabled state is left as it
  // was.
  if (s.Series == 0xA00 || s.Series == 0x1800) {
    high->setEnabled(s.Opt30En != 0);
    low->setEnabled(s.Opt30En != 0);
  } else if (s.Series == 0x1700) {
    high->setEnabled(o[kOptResetPin] == 0);
    low->setEnabled(o[kOptResetPin] == 0);
  }

  Radio(kIdResetExternal)->setEnabled(s.Opt31En != 0);
  Radio(kIdResetGpio)->setEnabled(s.Opt31En != 0);
  Radio(kIdCrystalLow)->setEnabled(s.Opt32En != 0);
  Radio(kIdCrystalHigh)->setEnabled(s.Opt32En != 0);

  // Of the wait radios only 1ms is gated, on the bitwise AND of Opt380En and Opt39En; the other
  // three are never disabled here.
  Radio(kIdWait1)->setEnabled((s.Opt380En & s.Opt39En) != 0);

  // The 1.8V BOR radio is always disabled. 2.0V and 2.4V each need their own flag ANDed with
  // Opt39En, and the five radios above them need Opt39En alone.
  Radio(kIdBorFirst)->setEnabled(false);
  Radio(kIdBorFirst + 1)->setEnabled((s.Opt391En & s.Opt39En) != 0);
  Radio(kIdBorFirst + 2)->setEnabled((s.Opt392En & s.Opt39En) != 0);
  for (int k = 3; k < 8; ++k) Radio(kIdBorFirst + k)->setEnabled(s.Opt39En != 0);

  watchdog_->setEnabled(s.Opt3AEn != 0);

  // Exclusivity is lifted while the states are set, so a byte that matches no radio (reset level
  // 2, say) leaves both level radios unchecked rather than keeping a stale choice.
  SetRadioStates({{high, o[kOptResetLevel] == 0}, {low, o[kOptResetLevel] == 1}});
  SetRadioStates({{Radio(kIdResetExternal), o[kOptResetPin] == 0},
                  {Radio(kIdResetGpio), o[kOptResetPin] == 1}});
  SetRadioStates(
      {{Radio(kIdCrystalLow), o[kOptCrystal] == 0}, {Radio(kIdCrystalHigh), o[kOptCrystal] == 1}});
  SetRadioStates({{Radio(kIdWait8), o[kOptWaitTime] == 0},
                  {Radio(kIdWait4), o[kOptWaitTime] == 1},
                  {Radio(kIdWait1), o[kOptWaitTime] == 2},
                  {Radio(kIdWait16), o[kOptWaitTime] == 3}});
  // The eight BOR radios are cleared the same way by hand; a BOR byte of 8 or more checks none of
  // them.
  for (int k = 0; k < 8; ++k) Radio(kIdBorFirst + k)->setAutoExclusive(false);
  for (int k = 0; k < 8; ++k) Radio(kIdBorFirst + k)->setChecked(o[kOptBor] == k);
  for (int k = 0; k < 8; ++k) Radio(kIdBorFirst + k)->setAutoExclusive(true);
  // Any watchdog byte other than 1 shows as unchecked.
  watchdog_->setChecked(o[kOptWatchdog] == 1);
}

}  // namespace qzisp::gui
