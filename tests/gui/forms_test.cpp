// The code option, protection, page selection and customer forms and the
// password dialog, each over a document of its own.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstring>
#include <ctime>
#include <vector>

#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/qzisp_doc.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/option0_form_view.h"
#include "gui/forms/option1_form_view.h"
#include "gui/forms/page_form_view.h"
#include "gui/forms/password_dlg.h"

namespace qzisp::gui::test {
namespace {

// --- code options ---

TEST(CodeOptionForm, BorOneEightVoltsShowsCheckedButDisabled) {
  CQZISPDoc doc;
  // A value of 0 at 0x39 selects the first brown-out radio, 1.8 V.
  doc.OptionImage[0x39] = 0;
  COPTION0FormView form(doc);
  form.Refresh();
  QRadioButton* v18 = form.Radio(option0_form::kIdBorFirst);
  EXPECT_TRUE(v18->isChecked());
  // The 1.8 V radio shows the stored value but cannot be chosen; the other seven brown-out radios
  // are enabled.
  EXPECT_FALSE(v18->isEnabled());
  for (int id = option0_form::kIdBorFirst + 1; id <= option0_form::kIdBorFirst + 7; ++id)
    EXPECT_TRUE(form.Radio(id)->isEnabled()) << id;

  // The radio's offset from kIdBorFirst is the stored value: +3 stores 3, and the later cases
  // store +7→7 and +1→1.
  form.Radio(option0_form::kIdBorFirst + 3)->click();  // 2.6 V
  EXPECT_EQ(doc.OptionImage[0x39], 3);
  EXPECT_FALSE(v18->isChecked());
  v18->click();  // disabled: no way back
  EXPECT_EQ(doc.OptionImage[0x39], 3);
}

TEST(CodeOptionForm, GpioPinDisablesTheResetLevelBySeries) {
  struct Case {
    std::uint32_t series;
    bool levelEnabledAfterRefresh;
  } cases[] = {{0x1700, false}, {0xA00, true}, {0x1800, true}};
  for (const Case& c : cases) {
    CQZISPDoc doc;
    doc.Settings.Series = c.series;
    doc.Settings.Opt30En = 1;
    // Opt30En=1 with an external reset (0x31=0) starts every case with the level radios enabled.
    doc.OptionImage[0x31] = 0;
    COPTION0FormView form(doc);
    form.Refresh();
    EXPECT_TRUE(form.Radio(option0_form::kIdLevelHigh)->isEnabled()) << std::hex << c.series;

    // The click stores 1 at 0x31 and disables both level radios immediately, whatever the series.
    // Only Refresh applies the per-series rule.
    form.Radio(option0_form::kIdResetGpio)->click();  // GPIO only
    EXPECT_EQ(doc.OptionImage[0x31], 1);
    EXPECT_FALSE(form.Radio(option0_form::kIdLevelHigh)->isEnabled());
    EXPECT_FALSE(form.Radio(option0_form::kIdLevelLow)->isEnabled());

    form.Refresh();
    EXPECT_EQ(form.Radio(option0_form::kIdLevelHigh)->isEnabled(), c.levelEnabledAfterRefresh)
        << std::hex << c.series;
    EXPECT_EQ(form.Radio(option0_form::kIdLevelLow)->isEnabled(), c.levelEnabledAfterRefresh)
        << std::hex << c.series;
    EXPECT_TRUE(form.Radio(option0_form::kIdResetGpio)->isChecked());
  }
}

TEST(CodeOptionForm, ClicksStoreTheEnumeratedValues) {
  CQZISPDoc doc;
  COPTION0FormView form(doc);
  form.Refresh();
  struct Case {
    int id;
    unsigned address;
    std::uint8_t value;
  } cases[] = {{option0_form::kIdWait1, 0x38, 2},        {option0_form::kIdWait4, 0x38, 1},
               {option0_form::kIdWait16, 0x38, 3},       {option0_form::kIdWait8, 0x38, 0},
               {option0_form::kIdLevelLow, 0x30, 1},     {option0_form::kIdLevelHigh, 0x30, 0},
               {option0_form::kIdCrystalHigh, 0x32, 1},  {option0_form::kIdCrystalLow, 0x32, 0},
               {option0_form::kIdBorFirst + 7, 0x39, 7}, {option0_form::kIdBorFirst + 1, 0x39, 1},
               {option0_form::kIdResetGpio, 0x31, 1},    {option0_form::kIdResetExternal, 0x31, 0}};
  for (const Case& c : cases) {
    // Poisoning the byte with 0xEE shows the click actually wrote the value, even when the
    // expected value is 0.
    doc.OptionImage[c.address] = 0xEE;
    form.Radio(c.id)->click();
    EXPECT_EQ(doc.OptionImage[c.address], c.value) << c.id;
  }
  // The watchdog box toggles 0x3A between 1 and 0.
  form.WatchdogBox()->click();
  EXPECT_EQ(doc.OptionImage[0x3A], 1);
  form.WatchdogBox()->click();
  EXPECT_EQ(doc.OptionImage[0x3A], 0);
}

TEST(CodeOptionForm, EnableFlagsAndOutOfRangeValues) {
  CQZISPDoc doc;
  // Opt380En=1 disables only the 1 ms wait radio. Opt39En=0 disables brown-out radios 1..7, and
  // Opt3AEn=0 disables the watchdog box.
  doc.Settings.Opt380En = 1;
  doc.Settings.Opt39En = 0;
  doc.Settings.Opt3AEn = 0;
  doc.OptionImage[0x38] = 9;  // no radio for it
  COPTION0FormView form(doc);
  form.Refresh();
  EXPECT_FALSE(form.Radio(option0_form::kIdWait1)->isEnabled());  // 1 ms
  for (int id : {option0_form::kIdWait4, option0_form::kIdWait8, option0_form::kIdWait16})
    EXPECT_TRUE(form.Radio(id)->isEnabled()) << id;
  for (int id = option0_form::kIdBorFirst + 1; id <= option0_form::kIdBorFirst + 7; ++id)
    EXPECT_FALSE(form.Radio(id)->isEnabled()) << id;
  EXPECT_FALSE(form.WatchdogBox()->isEnabled());
  // A stored value with no matching radio leaves every wait radio unchecked.
  for (int id = option0_form::kIdWait1; id <= option0_form::kIdWait16; ++id)
    EXPECT_FALSE(form.Radio(id)->isChecked()) << id;
}

TEST(CodeOptionForm, CaptionsFollowTheLanguageButVoltagesDoNot) {
  SetStringLanguage(Language::English);
  {
    CQZISPDoc doc;
    COPTION0FormView form(doc);
    EXPECT_EQ(form.Radio(option0_form::kIdResetGpio)->text(), "Reuse pin as GPIO only");
    EXPECT_EQ(form.WatchdogBox()->text(), "Watchdog reset forbidden");
    EXPECT_EQ(form.Radio(option0_form::kIdBorFirst)->text(), "1.8V");
    EXPECT_EQ(form.Radio(option0_form::kIdWait1)->text(), "1ms");
  }
  // The string language is process-wide, so forms built after this switch use Chinese; Chinese is
  // also what the later customer tests expect.
  SetStringLanguage(Language::Chinese);
  CQZISPDoc doc;
  COPTION0FormView form(doc);
  EXPECT_EQ(form.Radio(option0_form::kIdResetGpio)->text(), "复用PIN只作为GPIO");
}

// --- protection ---

std::uint16_t Mask(std::initializer_list<int> groups) {
  // Sets bit g for each group g; for example, Mask({0, 1, 3}) is 0x000B.
  std::uint16_t m = 0;
  for (int g : groups) m = static_cast<std::uint16_t>(m | (1u << g));
  return m;
}

TEST(ProtectionForm, BytesOfEachFamilyLayout) {
  struct Case {
    std::uint32_t series;
    std::uint16_t movc, iap;
    std::vector<std::pair<unsigned, std::uint8_t>> bytes;  // every other byte 0
  } cases[] = {
      {0x1700,
       Mask({0, 1}),
       Mask({0, 1, 3}),
       {{0x80, 0x03}, {0x81, 0xFC}, {0x90, 0xFF}, {0x91, 0x00}, {0x92, 0xF0}, {0x93, 0x0F}}},
      {0x1700, Mask({9}), 0, {{0x82, 0x02}, {0x83, 0xFD}}},
      {0xA00, Mask({2}), Mask({0}), {{0x88, 0x14}}},
      {0x1800, Mask({0, 7}), Mask({1}), {{0x80, 0x81}, {0x81, 0x02}}},
      {0x1234, 0xFFFF, 0xFFFF, {}},
  };
  for (const Case& c : cases) {
    CQZISPDoc doc;
    doc.Settings.Series = c.series;
    // Every group is enabled so every box can be clicked.
    doc.Settings.IapRdEnable = 0xFFFF;
    doc.Settings.IapEwEnable = 0xFFFF;
    // Filling the area with 0x5A shows the form zeroes every protection byte it does not set.
    std::memset(doc.OptionImage + 0x80, 0x5A, 0x80);
    COPTION1FormView form(doc);
    // Through the boxes, as the operator would set them.
    form.Refresh();
    for (int k = 0; k < 16; ++k) {
      if ((c.movc >> k) & 1) form.MovcBox(k)->click();
      if ((c.iap >> k) & 1) form.IapBox(k)->click();
    }
    std::uint8_t expected[0x80] = {};
    for (const auto& [address, value] : c.bytes) expected[address - 0x80] = value;
    for (unsigned a = 0x80; a < 0x100; ++a)
      EXPECT_EQ(doc.OptionImage[a], expected[a - 0x80]) << std::hex << c.series << " at " << a;
    EXPECT_EQ(doc.MovcSelectionMask, c.movc);
    EXPECT_EQ(doc.IapSelectionMask, c.iap);
  }
}

TEST(ProtectionForm, RefreshFollowsEnableBitsAndMasks) {
  CQZISPDoc doc;
  doc.Settings.Series = 0xA00;
  doc.Settings.IapRdEnable = 0x000F;
  // IapEwEnable 0 disables every IAP box, while IapRdEnable 0x000F leaves MOVC groups 0-3 enabled.
  doc.Settings.IapEwEnable = 0;
  doc.MovcSelectionMask = Mask({0, 1, 2, 3, 5});  // 5 is not enabled but stays set
  doc.IapSelectionMask = Mask({1});
  COPTION1FormView form(doc);
  form.Refresh();
  EXPECT_TRUE(form.MovcAllBox()->isEnabled());
  // The ALL box counts as checked because all enabled MOVC boxes (0-3) are checked; group 5 is
  // ignored as disabled.
  EXPECT_TRUE(form.MovcAllBox()->isChecked());
  EXPECT_TRUE(form.MovcBox(5)->isChecked());
  EXPECT_FALSE(form.MovcBox(5)->isEnabled());
  // No IAP box may be changed: the ALL box stays usable and checked...
  EXPECT_TRUE(form.IapAllBox()->isEnabled());
  EXPECT_TRUE(form.IapAllBox()->isChecked());
  EXPECT_TRUE(form.IapBox(1)->isChecked());
  // Using the 0xA00 layout, MOVC 0-3 give bits 0-3 (0x0F) and IAP group 1 gives bit 5 (0x20), for
  // 0x2F.
  EXPECT_EQ(doc.OptionImage[0x88], 0x2F);  // MOVC 0-3, IAP group 1
  // ... and clicking it changes no group box.
  form.IapAllBox()->click();
  for (int k = 0; k < 16; ++k) EXPECT_EQ(form.IapBox(k)->isChecked(), k == 1) << k;
  EXPECT_EQ(doc.IapSelectionMask, Mask({1}));

  // Unchecking ALL clears only the enabled groups, so the disabled group 5 survives in the mask.
  form.MovcAllBox()->click();  // off: every enabled MOVC box
  EXPECT_EQ(doc.MovcSelectionMask, Mask({5}));
  form.MovcBox(0)->click();
  // One enabled box off is enough to uncheck ALL.
  EXPECT_FALSE(form.MovcAllBox()->isChecked());
}

TEST(ProtectionForm, ProjectBytesLoadIntoTheBoxesAndSurviveTheRefresh) {
  struct Case {
    std::uint32_t mcuSeries, series;
    std::vector<std::pair<unsigned, std::uint8_t>> bytes;
    std::uint16_t movc, iap;
  } cases[] = {
      {1, 0x1800, {{0x80, 0x05}, {0x81, 0x80}}, Mask({0, 2}), Mask({7})},
      {2, 0xA00, {{0x88, 0x21}}, Mask({0}), Mask({1})},
      {0,
       0x1700,
       {{0x80, 0x01}, {0x81, 0xFE}, {0x82, 0x80}, {0x83, 0x7F}, {0x92, 0xF0}, {0x93, 0x0F}},
       Mask({0, 15}),
       Mask({3})},
  };
  for (const Case& c : cases) {
    CQZISPDoc doc;
    doc.Modes.McuSeries = c.mcuSeries;
    doc.Settings.Series = c.series;
    doc.Settings.IapRdEnable = 0xFFFF;
    doc.Settings.IapEwEnable = 0xFFFF;
    doc.Record.FlashSize = 0x10000;
    doc.MovcSelectionMask = 0xFFFF;  // the model's saved choice, to be replaced
    for (const auto& [address, value] : c.bytes) doc.OptionImage[address] = value;
    COPTION1FormView form(doc);
    // McuSeries chooses the byte layout to decode: 1 reads 0x80/0x81, 2 reads 0x88, and 0 reads
    // the complemented 0x1700 layout.
    form.LoadFromOptionBytes();
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(form.MovcBox(k)->isChecked(), ((c.movc >> k) & 1) != 0) << c.mcuSeries << " " << k;
      EXPECT_EQ(form.IapBox(k)->isChecked(), ((c.iap >> k) & 1) != 0) << c.mcuSeries << " " << k;
    }
    EXPECT_FALSE(form.MovcAllBox()->isChecked());
    // Refresh must leave the loaded bytes as they were.
    form.Refresh();  // what follows every open
    for (const auto& [address, value] : c.bytes)
      EXPECT_EQ(doc.OptionImage[address], value) << c.mcuSeries << " at " << std::hex << address;
  }
}

TEST(ProtectionForm, GroupsBeyondTheFlashAndUnknownFamiliesLoadUnchecked) {
  CQZISPDoc doc;
  doc.Modes.McuSeries = 1;
  // Each group covers 0x1000 bytes: 0x10000 of flash gives 16 groups and 0x2000 gives 2.
  doc.Record.FlashSize = 0x2000;  // groups 0 and 1
  doc.OptionImage[0x80] = 0xFF;
  doc.OptionImage[0x81] = 0xFF;
  COPTION1FormView form(doc);
  form.LoadFromOptionBytes();
  for (int k = 0; k < 16; ++k) EXPECT_EQ(form.MovcBox(k)->isChecked(), k < 2) << k;
  // Both ALL boxes count only groups within the flash, and those are all checked.
  EXPECT_TRUE(form.MovcAllBox()->isChecked());
  EXPECT_TRUE(form.IapAllBox()->isChecked());

  // McuSeries 7 has no known layout: no box gets checked and the saved mask is left as it was.
  doc.Modes.McuSeries = 7;
  doc.MovcSelectionMask = 0x0003;
  form.LoadFromOptionBytes();
  for (int k = 0; k < 16; ++k) EXPECT_FALSE(form.MovcBox(k)->isChecked()) << k;
  EXPECT_TRUE(form.MovcAllBox()->isChecked());
  EXPECT_EQ(doc.MovcSelectionMask, 0x0003);  // an unknown layout tells nothing
}

// --- pages ---

TEST(PageForm, RomSizeDecidesWhichPagesAndColumnsAreEnabled) {
  CQZISPDoc doc;
  doc.Settings.EraseAll = 0;
  // 0x3000 bytes make 12 pages of 0x400. With eight pages per column, column 0 holds pages 0-7 and
  // column 1 holds pages 8-11.
  doc.RomSize = 0x3000;
  std::memset(doc.ErasePages, 0xFF, sizeof doc.ErasePages);
  CPageFormView form(doc);
  form.SetMode(CPageFormView::kErasePages);
  for (int p = 0; p < 64; ++p) EXPECT_EQ(form.PageBox(p)->isEnabled(), p < 12) << p;
  for (int b = 0; b < 8; ++b) EXPECT_EQ(form.ColumnBox(b)->isEnabled(), b < 2) << b;
  EXPECT_TRUE(form.ColumnBox(0)->isChecked());
  EXPECT_TRUE(form.ColumnBox(1)->isChecked());  // its four enabled pages are set
  EXPECT_TRUE(form.AllBox()->isChecked());

  form.PageBox(3)->click();
  EXPECT_FALSE(form.ColumnBox(0)->isChecked());
  EXPECT_FALSE(form.AllBox()->isChecked());
  // Filling trimmed the 0xFF map to the enabled pages (byte 1 = 0x0F). Clearing page 3 clears bit
  // 3 of byte 0: 0xFF & ~0x08 = 0xF7.
  const std::uint8_t expected[8] = {0xF7, 0x0F, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(doc.ErasePages, expected, 8), 0);

  form.PageBox(3)->click();  // the block complete again
  EXPECT_TRUE(form.ColumnBox(0)->isChecked());
  EXPECT_TRUE(form.AllBox()->isChecked());

  // A size that is not a whole number of pages enables the page holding
  // its last byte.
  doc.RomSize = 0x3001;
  form.Fill();
  EXPECT_TRUE(form.PageBox(12)->isEnabled());
  EXPECT_FALSE(form.PageBox(13)->isEnabled());
}

TEST(PageForm, ColumnAndAllBoxesSetEveryEnabledPage) {
  CQZISPDoc doc;
  doc.Settings.EraseAll = 0;
  doc.RomSize = 0x3000;
  CPageFormView form(doc);
  form.SetMode(CPageFormView::kBurnPages);
  // Column 1 sets only its enabled pages 8-11, giving byte 1 = 0x0F.
  form.ColumnBox(1)->click();
  const std::uint8_t column[8] = {0, 0x0F, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(doc.BurnPages, column, 8), 0);
  form.AllBox()->click();
  const std::uint8_t all[8] = {0xFF, 0x0F, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(doc.BurnPages, all, 8), 0);
  EXPECT_TRUE(form.ColumnBox(0)->isChecked());
  // Unchecking ALL clears every enabled page, leaving the map all zero.
  form.AllBox()->click();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(doc.BurnPages[i], 0) << i;
}

TEST(PageForm, TheTwoTabsNeverShareAMap) {
  CQZISPDoc doc;
  doc.Settings.EraseAll = 0;
  doc.RomSize = 0x3000;
  std::memset(doc.ErasePages, 0xFF, 2);
  std::memset(doc.BurnPages, 0xFF, 2);
  CPageFormView erase(doc), burn(doc);
  erase.SetMode(CPageFormView::kErasePages);
  burn.SetMode(CPageFormView::kBurnPages);
  burn.PageBox(5)->click();
  // Page 5 is bit 5 of byte 0, so 0xFF becomes 0xDF in the burn map while the erase map stays
  // 0xFF.
  EXPECT_EQ(doc.BurnPages[0], 0xDF);
  EXPECT_EQ(doc.ErasePages[0], 0xFF);
}

TEST(PageForm, EraseAllDisablesEveryBox) {
  CQZISPDoc doc;
  doc.Settings.EraseAll = 1;
  doc.RomSize = 0x3000;
  doc.ErasePages[0] = 0x0F;
  CPageFormView form(doc);
  form.SetMode(CPageFormView::kErasePages);
  EXPECT_FALSE(form.AllBox()->isEnabled());
  for (int b = 0; b < 8; ++b) EXPECT_FALSE(form.ColumnBox(b)->isEnabled()) << b;
  for (int p = 0; p < 64; ++p) EXPECT_FALSE(form.PageBox(p)->isEnabled()) << p;
  // The boxes are disabled but still show the map; the clicks that follow change nothing.
  EXPECT_TRUE(form.PageBox(0)->isChecked());  // the map is still shown
  form.AllBox()->click();
  form.ColumnBox(0)->click();
  form.PageBox(5)->click();
  EXPECT_EQ(doc.ErasePages[0], 0x0F);
}

// --- customer information ---

struct CustomerFixture : ::testing::Test {
  // LangId 2052 is why the prompt texts asserted below are Chinese.
  void SetUp() override { doc.LangId = 2052; }
  static void LeaveFocus(QLineEdit* edit) {
    // Sending the focus-out event directly triggers the form's store-on-leave, without a shown
    // window needing real focus.
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(edit, &out);
  }
  CQZISPDoc doc;
  RecordingPrompt prompt;
};

using CustomerForm = CustomerFixture;

TEST_F(CustomerForm, SerialTextKeepsOnlyHexadecimalDigits) {
  CCustomerFormView form(doc, prompt);
  form.SnEdit()->clear();
  // Keys are typed one by one: lower-case hex digits are raised and 'g' is refused.
  QTest::keyClicks(form.SnEdit(), "1a2g");
  EXPECT_EQ(form.SnEdit()->text(), "1A2");
  form.SnEdit()->setText("x?z9");  // two bad characters in a row need the second pass
  EXPECT_EQ(form.SnEdit()->text(), "9");
  EXPECT_EQ(form.SnEdit()->maxLength(), 16);
}

TEST_F(CustomerForm, LeavingTheTextPadsItAndStoresIt) {
  CCustomerFormView form(doc, prompt);
  form.SnEdit()->setText("12");
  LeaveFocus(form.SnEdit());
  // Leaving the box left-pads the text with zeros to 16 digits, both in the document and in the
  // box.
  EXPECT_EQ(doc.SnText, "0000000000000012");
  EXPECT_EQ(form.SnEdit()->text(), "0000000000000012");
  form.IdEdit()->setText("ABCDEF");
  LeaveFocus(form.IdEdit());
  EXPECT_EQ(doc.IdText, "0000000000ABCDEF");
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(CustomerForm, StepsTakeASignAndFourDigits) {
  CCustomerFormView form(doc, prompt);
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {{"-12345", "-1234"}, {"12345", "1234"}, {"1x2", "12"}};
  for (const Case& c : cases) {
    form.SnStepEdit()->clear();
    QTest::keyClicks(form.SnStepEdit(), c.typed);
    EXPECT_EQ(form.SnStepEdit()->text(), c.shown) << c.typed;
  }
  form.SnStepEdit()->setText("-25");
  LeaveFocus(form.SnStepEdit());
  EXPECT_EQ(doc.SnStep, -25);
  form.IdStepEdit()->setText("7");
  LeaveFocus(form.IdStepEdit());
  EXPECT_EQ(doc.IdStep, 7);
}

// Steps from a project or the profile may be longer than what can be typed;
// they are shown whole and kept, and the form refuses what a project cannot
// hold, naming the range.
TEST_F(CustomerForm, StepsKeepTheirWholeRange) {
  CCustomerFormView form(doc, prompt);
  // ±65535 have five digits, more than can be typed, yet Refresh shows them whole and leaving the
  // box keeps them without a prompt.
  doc.SnStep = kMinStep;
  doc.IdStep = kMaxStep;
  form.Refresh();
  EXPECT_EQ(form.SnStepEdit()->text(), "-65535");
  EXPECT_EQ(form.IdStepEdit()->text(), "65535");
  LeaveFocus(form.SnStepEdit());
  LeaveFocus(form.IdStepEdit());
  EXPECT_EQ(doc.SnStep, kMinStep);
  EXPECT_EQ(doc.IdStep, kMaxStep);
  EXPECT_TRUE(prompt.messages.empty());

  doc.SnStep = 70000;  // as no entry can store it any more
  form.Refresh();
  doc.SnStep = 5;
  // The box still shows 70000 from the Refresh. Leaving it parses that text, rejects it with the
  // range message, and produces exactly one prompt.
  LeaveFocus(form.SnStepEdit());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], "请输入一个介于 -65535 和 65535 之间的整数。");
}

TEST_F(CustomerForm, LimitsAreValidatedAndStored) {
  CCustomerFormView form(doc, prompt);
  form.BurnLimitEdit()->clear();
  QTest::keyClicks(form.BurnLimitEdit(), "300");
  // The burn limit is stored as it is typed, without leaving the box.
  EXPECT_EQ(doc.Record.BurnLimit, 300u);
  doc.Record.BurnLimit = 0;
  form.Refresh();
  doc.Record.BurnLimit = 300;
  // A Refresh raises no prompt, even after showing 0.
  form.Refresh();
  EXPECT_EQ(form.BurnLimitEdit()->text(), "300");
  EXPECT_TRUE(prompt.messages.empty());

  const std::time_t before = std::time(nullptr);
  form.DownloadLimitEdit()->clear();
  QTest::keyClicks(form.DownloadLimitEdit(), "25");
  // The download limit goes in CustomerBlock[0]. Bytes 1-4 hold a little-endian edit time, which
  // must not predate the typing.
  EXPECT_EQ(doc.CustomerBlock[0], 25);
  std::uint32_t stamp = 0;
  for (int i = 0; i < 4; ++i)
    stamp |= static_cast<std::uint32_t>(doc.CustomerBlock[1 + i]) << (8 * i);
  EXPECT_GE(stamp, static_cast<std::uint32_t>(before));
}

// A limit typed whole is refused whole: the limit in force before the entry
// stays (not the last keystrokes that happened to fit), the box shows it,
// and the operator hears of it once.
TEST_F(CustomerForm, ARefusedLimitLeavesTheLimitInForce) {
  struct Case {
    bool burn;
    const char* typed;  // replaces the box's text; "" empties it
    const char* message;
  } cases[] = {
      {true, "4294967296", "请输入一个正整数。"},
      {true, "1-", "请输入一个正整数。"},
      {true, "", "请输入一个正整数。"},
      {false, "256", "请输入一个介于 0 和 255 之间的整数。"},
      {false, "12x", "请输入一个整数。"},
      {false, "", "请输入一个整数。"},
  };
  for (const Case& c : cases) {
    CCustomerFormView form(doc, prompt);
    doc.Record.BurnLimit = 300;
    doc.SetDownloadLimit(7, 1234);
    form.Refresh();
    prompt.messages.clear();
    QLineEdit* edit = c.burn ? form.BurnLimitEdit() : form.DownloadLimitEdit();
    // Ctrl+A selects the whole text so the typed text replaces it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (*c.typed)
      QTest::keyClicks(edit, c.typed);
    else
      QTest::keyClick(edit, Qt::Key_Backspace);
    LeaveFocus(edit);
    LeaveFocus(form.SnEdit());  // other boxes do not report it again
    LeaveFocus(form.SnStepEdit());
    ASSERT_EQ(prompt.messages.size(), 1u) << c.typed;
    EXPECT_EQ(prompt.messages[0], c.message) << c.typed;
    EXPECT_EQ(doc.Record.BurnLimit, 300u) << c.typed;
    EXPECT_EQ(doc.CustomerBlock[0], 7) << c.typed;
    // The low two bytes of the stamp set by SetDownloadLimit(7, 1234) still read 1234, so the
    // refused entry wrote no new edit time.
    EXPECT_EQ(doc.CustomerBlock[1] | doc.CustomerBlock[2] << 8, 1234)
        << c.typed;  // no new edit time
    EXPECT_EQ(edit->text(), c.burn ? "300" : "7") << c.typed;
  }
}

// An invalid step is reported once, when its box is left; it is not reported
// again from the boxes left after it, and the box shows the step in force.
TEST_F(CustomerForm, AnInvalidStepIsReportedOnceAndTheStepInForceStays) {
  for (const char* typed : {"-", "", "5-"}) {
    CCustomerFormView form(doc, prompt);
    // SetStep with false sets the serial-number step, which is why SnStep is checked as 3 below.
    doc.SetStep(false, 3);
    form.Refresh();
    prompt.messages.clear();
    form.SnStepEdit()->setText(typed);
    LeaveFocus(form.SnStepEdit());
    form.SnEdit()->setText("1A2");
    LeaveFocus(form.SnEdit());
    QTest::keyClicks(form.BurnLimitEdit(), "1");
    LeaveFocus(form.BurnLimitEdit());
    LeaveFocus(form.IdStepEdit());
    ASSERT_EQ(prompt.messages.size(), 1u) << typed;
    EXPECT_EQ(prompt.messages[0], "请输入一个整数。") << typed;
    EXPECT_EQ(doc.SnStep, 3) << typed;
    EXPECT_EQ(form.SnStepEdit()->text(), "3") << typed;
    EXPECT_EQ(doc.SnText, "00000000000001A2") << typed;  // the other boxes still count
  }
}

TEST_F(CustomerForm, RefreshShowsTheOptionBytesAndStoreBackWritesThem) {
  CCustomerFormView form(doc, prompt);
  for (int i = 0; i < 8; ++i) {
    // Bytes 0-7 hold the serial number and 8-15 the ID. Both are shown most significant byte
    // first, so 0x01..0x08 display as "0807060504030201".
    doc.OptionImage[i] = static_cast<std::uint8_t>(i + 1);
    doc.OptionImage[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  doc.SnStep = -3;
  doc.CustomerBlock[0] = 9;
  form.Refresh();
  EXPECT_EQ(form.SnEdit()->text(), "0807060504030201");
  EXPECT_EQ(form.IdEdit()->text(), "A7A6A5A4A3A2A1A0");
  EXPECT_EQ(form.SnStepEdit()->text(), "-3");
  EXPECT_EQ(form.DownloadLimitEdit()->text(), "9");
  EXPECT_EQ(doc.CustomerBlock[1], 0);  // a refresh is no edit

  form.SnEdit()->setText("0102");
  LeaveFocus(form.SnEdit());
  // StoreBack writes the serial text least significant byte first: "0102" becomes {0x02, 0x01, 0,
  // ...}, in both the option image and Record.SnValue. The unchanged ID keeps 0xA0 first.
  form.StoreBack();
  EXPECT_EQ(doc.SnText, "0000000000000102");
  const std::uint8_t sn[8] = {0x02, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(doc.OptionImage, sn, 8), 0);
  EXPECT_EQ(std::memcmp(doc.Record.SnValue, sn, 8), 0);
  EXPECT_EQ(doc.Record.IdValue[0], 0xA0);
}

TEST(CustomerFormCaptions, EnglishCaptions) {
  SetStringLanguage(Language::English);
  CQZISPDoc doc;
  RecordingPrompt prompt;
  {
    CCustomerFormView form(doc, prompt);
    // Labels are found by object name.
    EXPECT_EQ(form.findChild<QLabel*>("1088")->text(), "Initial number [hex]:");
    EXPECT_EQ(form.findChild<QLabel*>("1093")->text(),
              "Limit number of download and burn files of burner:");
  }
  // Restores Chinese for the tests that follow.
  SetStringLanguage(Language::Chinese);
}

// --- password ---

TEST(PasswordDialog, UpperCasesFiltersAndGivesFourBytes) {
  Password dlg(2052);
  EXPECT_EQ(dlg.windowTitle(), "请输入密码");
  EXPECT_EQ(dlg.OkButton()->text(), "确认");
  EXPECT_EQ(dlg.CancelButton()->text(), "取消");
  QTest::keyClicks(dlg.Entry(), "ab-c x1");
  // Lower case is raised and '-', ' ' and 'x' are refused.
  EXPECT_EQ(dlg.Entry()->text(), "ABC1");
  QTest::keyClicks(dlg.Entry(), "2345678");
  EXPECT_EQ(dlg.Entry()->text(), "ABC12345");  // a ninth digit cannot be typed
  dlg.OkButton()->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // The eight digits pair into four bytes in order.
  EXPECT_EQ(dlg.Bytes(), (std::array<std::uint8_t, 4>{0xAB, 0xC1, 0x23, 0x45}));

  Password empty(1033);
  EXPECT_EQ(empty.windowTitle(), "Please input a password");
  empty.OkButton()->click();
  // An empty entry yields four zero bytes.
  EXPECT_EQ(empty.Bytes(), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

  Password odd(2052);
  odd.Entry()->setText("123");
  odd.OkButton()->click();
  // Digits pair from the left; the odd last digit becomes a byte of its own, so "123" gives 0x12,
  // 0x03.
  EXPECT_EQ(odd.Bytes(), (std::array<std::uint8_t, 4>{0x12, 0x03, 0, 0}));
}

}  // namespace
}  // namespace qzisp::gui::test
