// The settings form inside the running application: model selection and
// its configuration, the production switches and their profile keys, the
// file buttons, projects (with their password) and the status bar.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include <cstring>
#include <functional>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "gui/app/main_frame.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/option1_form_view.h"
#include "gui/forms/password_dlg.h"
#include "gui/forms/set_form_view.h"
#include "gui/work/work_form_view.h"
#include "gui_test_support.h"

namespace qzisp::gui::test {
namespace {

// Looks up the view registered under the settings-form role; qobject_cast gives null if that view
// is not a CSetFormView, so each test that uses the result relies on the role holding this form.
CSetFormView* SettingsForm(CQZISPApp& app) {
  return qobject_cast<CSetFormView*>(app.Views().View(ViewRole::SettingsForm));
}

// Copies the item texts in list order, so comparing against a QStringList also checks the order of
// the entries, not only which ones are there.
QStringList Items(QComboBox* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
  return out;
}

// setCurrentText on a non-editable combo box only moves to an item whose text matches, and a
// programmatic change does not run the form's handler, so OnModelSelected is called directly to
// make the form act on the new entry.
void Select(CSetFormView* form, const QString& model) {
  form->ModelList()->setCurrentText(model);
  form->OnModelSelected();
}

using SettingsFormTest = GuiTest;

TEST_F(SettingsFormTest, StartUpLoadsTheSavedModelAndSwitches) {
  // The settings text goes into the profile before the program starts, so every check below tests
  // what start-up read from it.
  CQZISPApp& app = Start(
      "MCU=QZ18F332\nOPTION=0\nVOL=1\nPowerSupply=1\nReDL=1\nReDLTime=7\nFileStatus=0\n"
      "ClearLog=0\nOffOnTime=250\nSaveConfig=0\n");
  CSetFormView* form = SettingsForm(app);
  CQZISPDoc& doc = app.Doc();
  EXPECT_EQ(form->ModelList()->currentText(), "QZ18F332");
  EXPECT_EQ(Items(form->ModelList()),
            QStringList({"QZ17F364", "QZ18F332", "QZ51V108", "QZ52R710T4"}));
  EXPECT_EQ(doc.ModelName, "QZ18F332");
  // The ROM size is shown in the status bar in kilobytes: 0x8000 is 32768 bytes, 32768 / 1024 =
  // 32, shown as "32K".
  EXPECT_EQ(doc.RomSize, 0x8000u);
  EXPECT_EQ(app.MainFrame()->PaneText(kPaneModel), "QZ18F332");
  EXPECT_EQ(app.MainFrame()->PaneText(kPaneRomSize), "32K");
  EXPECT_EQ(form->VoltageList()->currentIndex(), 1);
  // ReDLTime=7 in the profile is shown as the interval entry "7S".
  EXPECT_EQ(form->IntervalList()->currentText(), "7S");
  EXPECT_EQ(form->OffOnTimeEdit()->text(), "250");
  EXPECT_FALSE(form->Box(set_form::kIdOption)->isChecked());
  EXPECT_TRUE(form->Box(set_form::kIdPowerSupply)->isChecked());
  EXPECT_TRUE(form->Box(set_form::kIdReDL)->isChecked());
  EXPECT_FALSE(form->Box(set_form::kIdReOpenFile)->isChecked());
  EXPECT_FALSE(form->Box(set_form::kIdClearLog)->isChecked());
  EXPECT_FALSE(form->Box(set_form::kIdFileStatus)->isChecked());
  EXPECT_FALSE(form->Box(set_form::kIdSaveConfig)->isChecked());
  EXPECT_EQ(doc.Production.OffOnTime, 250);
  EXPECT_EQ(doc.Production.Vol, 1);
  // EraseAll: the page tabs show the model's maps.
  EXPECT_EQ(doc.ErasePages[3], 0xFF);
  EXPECT_EQ(doc.ErasePages[4], 0x00);
}

// The model to start with has no description (the default's file is
// missing, or the saved one was removed): nothing is loaded and nothing is
// said; the list offers the first model there is, for the operator to pick.
TEST_F(SettingsFormTest, AStartModelWithoutADescriptionLoadsNothingAndSaysNothing) {
  // Two rounds: no model named, so the default one is used, and a named model with no file. In
  // both rounds the default's description is removed before Start.
  for (const char* settings : {"", "MCU=QZ99GONE\n"}) {
    SCOPED_TRACE(settings);
    std::filesystem::remove(Path("MCU/QZ52R710T4.dev"));
    CQZISPApp& app = Start(settings);
    EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();
    CSetFormView* form = SettingsForm(app);
    // With nothing loaded the list falls back to its first entry, which with these description
    // files is QZ17F364.
    EXPECT_EQ(form->ModelList()->currentIndex(), 0);
    EXPECT_EQ(form->ModelList()->currentText(), "QZ17F364");
    // No description was loaded, so no protocol generations are listed.
    EXPECT_TRUE(form->ProtocolList()->currentText().isEmpty());
    // The app is dropped between rounds, so the next Start builds a new one.
    app_.reset();
  }
}

TEST_F(SettingsFormTest, CaptionsAndProtocolStringsFollowTheLanguage) {
  // LANGID=1033 selects English captions; the two EEPROM buttons are checked to keep their Chinese
  // text even in this language.
  CQZISPApp& app = Start("LANGID=1033\n");
  CSetFormView* form = SettingsForm(app);
  // The model label has no accessor and is found by its object name.
  EXPECT_EQ(form->findChild<QLabel*>("1073")->text(), "Mcu");
  EXPECT_EQ(form->Box(set_form::kIdPowerSupply)->text(),
            "Continuous power supply after downloading ");
  EXPECT_EQ(form->Box(set_form::kIdFileStatus)->text(),
            "Automatically load and send download command when hex / bin file changes");
  EXPECT_EQ(form->Button(set_form::kIdDefaults)->text(), "Restore default configuration");
  EXPECT_EQ(form->Button(set_form::kIdLoadEeprom)->text(), "加载EEPROM");
  EXPECT_EQ(form->Button(set_form::kIdReadEeprom)->text(), "读取EEPROM");
  EXPECT_EQ(Items(form->ProtocolList()),
            QStringList({"ISP_V01[Baudrate:56000]", "ISP_V02[Baudrate:250000]"}));
  EXPECT_EQ(Items(form->VoltageList()), QStringList({"5.0V", "3.3V"}));
  // Twenty interval entries; the last one, index 19, reads "20S".
  EXPECT_EQ(form->IntervalList()->count(), 20);
  EXPECT_EQ(form->IntervalList()->itemText(19), "20S");
}

TEST_F(SettingsFormTest, ProtocolListHoldsTheModelsGenerations) {
  // With no LANGID stored the protocol strings are the Chinese ones.
  CQZISPApp& app = Start();
  CSetFormView* form = SettingsForm(app);
  EXPECT_EQ(Items(form->ProtocolList()),
            QStringList({"ISP_V01[波特率:56000]", "ISP_V02[波特率:250000]"}));
  // QZ17F364 offers only generation 2, so the list shrinks to one entry, which becomes current,
  // and its ROM pane reads 60K.
  Select(form, "QZ17F364");  // V01_EN=0
  EXPECT_EQ(Items(form->ProtocolList()), QStringList({"ISP_V02[波特率:250000]"}));
  EXPECT_EQ(form->ProtocolList()->currentText(), "ISP_V02[波特率:250000]");
  EXPECT_EQ(app.MainFrame()->PaneText(kPaneRomSize), "60K");

  Select(form, "QZ52R710T4");
  // Index 0 is ISP_V01 for QZ52R710T4. The handler is called by hand because setting the index
  // from code does not run it; it sets both the setting and the record's copy to 1.
  form->ProtocolList()->setCurrentIndex(0);
  form->OnProtocolSelected();
  EXPECT_EQ(app.Doc().IspVersionSetting, 1);
  EXPECT_EQ(app.Doc().Record.IspVersion, 1);
}

TEST_F(SettingsFormTest, ModelSelectionRestoresOrOverwritesTheSavedConfiguration) {
  const std::string saved = "[QZ18F332]\nSaveConfig=1\nOPTION0_0X00=85\nSnStep=-4\nISP_VER=2\n";
  {
    // SaveConfig=1 in the model's section restores its saved values on selection: OPTION0_0X00=85
    // lands in OptionImage[0] and SnStep=-4 in SnStep. The chosen model is also written to
    // Settings/MCU.
    CQZISPApp& app = Start("SaveConfig=1\n" + saved);
    Select(SettingsForm(app), "QZ18F332");
    EXPECT_EQ(app.Doc().OptionImage[0], 85);
    EXPECT_EQ(app.Doc().SnStep, -4);
    EXPECT_EQ(app.Doc().ModelName, "QZ18F332");
    EXPECT_EQ(Profile().GetString("Settings", "MCU", ""), "QZ18F332");
  }
  {
    // Switched off: the description's defaults, written over the record,
    // except the serial series (its numbers and steps), which goes on where
    // it is (a series started again at 0 would program numbers a second
    // time); its copy in the record stays too.
    CQZISPApp& app = Start("SaveConfig=0\n" + saved);
    Select(SettingsForm(app), "QZ18F332");
    // The description's default replaces the saved 85 in memory; the two profile checks below show
    // the record's saved values stay in the profile.
    EXPECT_EQ(app.Doc().OptionImage[0], 0);
    EXPECT_EQ(app.Doc().SnStep, 0);
    EXPECT_EQ(Profile().GetInt("QZ18F332", "SnStep", 0), -4);
    EXPECT_EQ(Profile().GetInt("QZ18F332", "OPTION0_0X00", -1), 85);
    EXPECT_EQ(Profile().GetInt("QZ18F332", "SaveConfig", -1), 0);
  }
}

// A description whose ROM is larger than its flash holds is refused when it
// is chosen, naming the file and key; the model loaded before stays, and no
// defaults are stored for the broken one. Unusable names are not offered.
TEST_F(SettingsFormTest, ContradictingDescriptionIsRefusedWhenChosen) {
  // Broken.dev claims a 0x8000-byte ROM inside a 0x4000-byte flash. X]Y.dev has a ']' in its name
  // and must not appear in the list at all.
  WriteFile(Path("MCU/Broken.dev"), "[Flash]\nSize=0x4000\n[ROM]\nSize=0x8000\n");
  WriteFile(Path("MCU/X]Y.dev"), "[Flash]\nSize=0x4000\n");
  CQZISPApp& app = Start("MCU=QZ18F332\nLANGID=1033\n");
  CSetFormView* form = SettingsForm(app);
  EXPECT_FALSE(Items(form->ModelList()).contains("X]Y"));
  prompt_.messages.clear();
  Select(form, "Broken");
  // Exactly one message, and it must name both the file path and the offending "[ROM] Size" key.
  ASSERT_EQ(prompt_.messages.size(), 1u);
  EXPECT_NE(prompt_.messages[0].find(Path("MCU/Broken.dev")), std::string::npos)
      << prompt_.messages[0];
  EXPECT_NE(prompt_.messages[0].find("[ROM] Size"), std::string::npos) << prompt_.messages[0];
  EXPECT_EQ(app.Doc().ModelName, "QZ18F332");
  EXPECT_EQ(app.Doc().RomSize, 0x8000u);
  EXPECT_EQ(form->ModelList()->currentText(), "QZ18F332");
  EXPECT_EQ(Profile().GetString("Settings", "MCU", ""), "QZ18F332");
  // -1 is the fallback for a missing key, so this checks that no Broken section was written.
  EXPECT_EQ(Profile().GetInt("Broken", "SaveConfig", -1), -1);
}

TEST_F(SettingsFormTest, EverySwitchIsStoredAtOnce) {
  CQZISPApp& app = Start();
  CSetFormView* form = SettingsForm(app);
  CQZISPDoc& doc = app.Doc();
  // Pairs each checkbox with its profile key and the document field it drives.
  struct Case {
    int id;
    const char* key;
    const std::int32_t* value;
  } cases[] = {{set_form::kIdPowerSupply, "PowerSupply", &doc.Production.PowerSupply},
               {set_form::kIdOption, "OPTION", &doc.Production.Option},
               {set_form::kIdReDL, "ReDL", &doc.Production.ReDL},
               {set_form::kIdSaveConfig, "SaveConfig", &doc.SaveConfig},
               {set_form::kIdFileStatus, "FileStatus", &doc.Production.FileStatus},
               {set_form::kIdClearLog, "ClearLog", &doc.Production.ClearLog}};
  for (const Case& c : cases) {
    // Two clicks per box check both states whatever the box started at, and each state must reach
    // the field and the profile at once.
    for (int round = 0; round < 2; ++round) {
      form->Box(c.id)->click();
      const int on = form->Box(c.id)->isChecked() ? 1 : 0;
      EXPECT_EQ(*c.value, on) << c.key;
      EXPECT_EQ(Profile().GetInt("Settings", c.key, -1), on) << c.key;
    }
  }
  // ReOpenFile changes the document but is never written; -1 means the key is absent.
  form->Box(set_form::kIdReOpenFile)->click();
  EXPECT_TRUE(doc.Production.ReOpenFile);
  EXPECT_EQ(Profile().GetInt("Settings", "ReOpenFile", -1), -1);

  // activated is emitted by hand because Qt raises it only for user interaction, not for
  // setCurrentIndex. Index 4 gives 5 seconds, in line with index 19 reading "20S".
  form->IntervalList()->setCurrentIndex(4);
  emit form->IntervalList()->activated(4);
  EXPECT_EQ(doc.Production.ReDLTime, 5);
  EXPECT_EQ(Profile().GetInt("Settings", "ReDLTime", -1), 5);
}

TEST_F(SettingsFormTest, FileStatusIsNotStoredWhileAProjectIsLoaded) {
  CQZISPApp& app = Start("FileStatus=1\n");
  CSetFormView* form = SettingsForm(app);
  // A project path is set as the loaded file. The click flips the box off, but the document and
  // the profile keep 1.
  app.Doc().FilePath = Path("job.qzf");
  form->Box(set_form::kIdFileStatus)->click();
  EXPECT_FALSE(form->Box(set_form::kIdFileStatus)->isChecked());
  EXPECT_EQ(app.Doc().Production.FileStatus, 1);
  EXPECT_EQ(Profile().GetInt("Settings", "FileStatus", -1), 1);
}

TEST_F(SettingsFormTest, VoltageListWritesTheAdaptersPowerByte) {
  CQZISPApp& app = Start();
  CSetFormView* form = SettingsForm(app);
  struct Case {
    int item;
    std::uint8_t powerSelect;
  } cases[] = {{1, 1}, {0, 2}};
  for (const Case& c : cases) {
    form->VoltageList()->setCurrentIndex(c.item);
    emit form->VoltageList()->activated(c.item);
    EXPECT_EQ(app.Doc().Production.Vol, c.item);
    EXPECT_EQ(Profile().GetInt("Settings", "VOL", -1), c.item);
    EXPECT_EQ(app.Doc().Record.PowerSelect, c.powerSelect);
  }
}

TEST_F(SettingsFormTest, PowerOffIntervalEdit) {
  CQZISPApp& app = Start("OffOnTime=100\n");
  CSetFormView* form = SettingsForm(app);
  QLineEdit* edit = form->OffOnTimeEdit();
  // The value is committed when the field loses focus, so a focus-out event is sent directly
  // instead of moving focus.
  auto leave = [edit] {
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(edit, &out);
  };
  // Refused text leaves the value, the profile and the field as they were,
  // with a message.
  struct Case {
    const char* text;
    int value;
    bool refused;
  } cases[] = {{" 250 ", 250, false},  {"0", 0, false},         {"10000", 10000, false},
               {"10001", 10000, true}, {"600000", 10000, true}, {"-7", 10000, true},
               {"abc", 10000, true},   {"250ms", 10000, true}};
  for (const Case& c : cases) {
    prompt_.messages.clear();
    edit->setText(c.text);
    leave();
    EXPECT_EQ(app.Doc().Production.OffOnTime, c.value) << c.text;
    EXPECT_EQ(Profile().GetInt("Settings", "OffOnTime", -1), c.value) << c.text;
    EXPECT_EQ(edit->text(), c.refused ? QString::number(c.value) : QString(c.text)) << c.text;
    ASSERT_EQ(prompt_.messages.size(), c.refused ? 1u : 0u) << c.text;
    if (c.refused) {
      EXPECT_NE(prompt_.messages[0].find("10000"), std::string::npos) << prompt_.messages[0];
    }
  }
  // An emptied field on leaving goes back to the last accepted value, 300, and the profile keeps
  // 300.
  edit->setText("300");
  leave();
  edit->clear();
  leave();
  EXPECT_EQ(edit->text(), "300");
  EXPECT_EQ(Profile().GetInt("Settings", "OffOnTime", -1), 300);
}

TEST_F(SettingsFormTest, PowerOffTimeOutOfRangeInTheProfileIsRefusedAtStart) {
  // A saved value above 10000 or below 0 is replaced by 100 at start, and a message names the key,
  // its value and the range.
  for (const char* saved : {"600000", "-1"}) {
    prompt_.messages.clear();
    CQZISPApp& app = Start(std::string("OffOnTime=") + saved + "\n");
    EXPECT_EQ(app.Doc().Production.OffOnTime, 100) << saved;
    EXPECT_EQ(SettingsForm(app)->OffOnTimeEdit()->text(), "100") << saved;
    ASSERT_FALSE(prompt_.messages.empty()) << saved;
    EXPECT_NE(prompt_.messages[0].find(std::string("OffOnTime=") + saved +
                                       " in the profile is outside 0 to 10000 ms"),
              std::string::npos)
        << prompt_.messages[0];
    app_.reset();
  }
}

TEST_F(SettingsFormTest, OpenButtonLoadsTheChosenFile) {
  CQZISPApp& app = Start();
  CSetFormView* form = SettingsForm(app);
  WriteFile(Path("code.hex"), kSampleHex);
  QString filter;
  // The hook stands in for the file dialog; it records the filter it was given and answers with
  // the file to load.
  form->chooseOpenFile = [&](const QString& f) {
    filter = f;
    return QString::fromStdString(Path("code.hex"));
  };
  form->Button(set_form::kIdOpen)->click();
  EXPECT_EQ(filter, "Code Files(*.hex;*.bin;*.qzf)|*.hex;*.bin;*.qzf||");
  EXPECT_EQ(app.Doc().FilePath, Path("code.hex"));
  // kSampleHex puts 0xDE at code address 0x100, so this proves the hex file was loaded.
  EXPECT_EQ(app.Doc().CodeImage[0x100], 0xDE);

  WriteFile(Path("data.bin"), "\x01\x02\x03");
  form->chooseOpenFile = [&](const QString& f) {
    filter = f;
    return QString::fromStdString(Path("data.bin"));
  };
  // The EEPROM button uses a filter without *.qzf. Its three bytes set EepromDataLength to 3 and
  // leave the loaded code file's path alone.
  form->Button(set_form::kIdLoadEeprom)->click();
  EXPECT_EQ(filter, "Code Files(*.hex;*.bin;)|*.hex;*.bin;||");
  EXPECT_EQ(app.Doc().EepromDataLength, 3u);
  EXPECT_EQ(app.Doc().FilePath, Path("code.hex"));
}

TEST_F(SettingsFormTest, ReadEepromButtonAsksTheWorkPanel) {
  CQZISPApp& app = Start();
  // The spy counts emissions of the work panel's signal, so one click must give exactly one read
  // request.
  QSignalSpy spy(app.Views().WorkPanel(), &CWorkFormView::eepromReadRequested);
  SettingsForm(app)->Button(set_form::kIdReadEeprom)->click();
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(SettingsFormTest, RestoreDefaultsReloadsTheDescriptionsConfiguration) {
  CQZISPApp& app = Start("[QZ52R710T4]\nSaveConfig=1\nOPTION0_0X39=5\nISP_VER=1\n");
  CSetFormView* form = SettingsForm(app);
  EXPECT_EQ(app.Doc().IspVersionSetting, 1);
  EXPECT_EQ(form->ProtocolList()->currentIndex(), 0);
  // The saved section already loaded 5 here; it is set again so the restore has a value to change.
  app.Doc().OptionImage[0x39] = 5;
  // It asks first; No changes nothing.
  prompt_.yesNoAnswer = false;
  form->Button(set_form::kIdDefaults)->click();
  ASSERT_EQ(prompt_.questions.size(), 1u);
  EXPECT_EQ(prompt_.questions[0],
            "恢复默认配置将重置选项、保护和页设置; 序列号、ID及其步长保持不变. 继续吗?");
  EXPECT_EQ(app.Doc().OptionImage[0x39], 5);
  prompt_.yesNoAnswer = true;
  form->Button(set_form::kIdDefaults)->click();
  // After Yes, the description's value 1 replaces 5. The protocol returns to generation 2, the
  // list to index 1, and ISP_VER=2 is stored.
  EXPECT_EQ(app.Doc().OptionImage[0x39], 1);
  EXPECT_EQ(app.Doc().IspVersionSetting, 2);
  EXPECT_EQ(form->ProtocolList()->currentIndex(), 1);
  EXPECT_EQ(Profile().GetInt("QZ52R710T4", "ISP_VER", -1), 2);
}

// Writes a project of the current document to path, as the save button
// does once its questions are answered.
void WriteProjectFile(CQZISPDoc& doc, const std::string& path) {
  // Only setting 1 keeps generation 1; any other setting is recorded as 2.
  doc.Record.IspVersion = doc.IspVersionSetting == 1 ? 1 : 2;
  doc.PrepareRecordForSave();
  ASSERT_TRUE(doc.WriteProject(path));
}

TEST_F(SettingsFormTest, ProjectForAnotherModelIsFollowedWithItsOwnSettings) {
  CQZISPApp& app = Start();
  CSetFormView* form = SettingsForm(app);
  CQZISPDoc& doc = app.Doc();
  Select(form, "QZ18F332");
  WriteFile(Path("code.hex"), kSampleHex);
  ASSERT_TRUE(doc.OpenImageFile(Path("code.hex")));
  doc.SnText = "0000000000000102";
  doc.SnStep = 3;
  doc.OptionImage[0x39] = 6;
  doc.OptionImage[0x80] = 0x05;  // MOVC groups 0 and 2
  doc.Record.PowerSelect = 1;    // 3.3 V
  WriteProjectFile(doc, Path("job.qzf"));

  // The model and the voltage are switched away from the project's values, so the open below must
  // bring both back.
  Select(form, "QZ52R710T4");
  form->VoltageList()->setCurrentIndex(0);
  emit form->VoltageList()->activated(0);
  form->OpenFile(QString::fromStdString(Path("job.qzf")));
  EXPECT_EQ(doc.FilePath, Path("job.qzf"));
  EXPECT_EQ(form->ModelList()->currentText(), "QZ18F332");
  EXPECT_EQ(doc.ModelName, "QZ18F332");
  EXPECT_EQ(doc.RomSize, 0x8000u);
  EXPECT_EQ(doc.OptionImage[0x00], 0x02);
  EXPECT_EQ(doc.OptionImage[0x01], 0x01);
  EXPECT_EQ(doc.SnStep, 3);
  EXPECT_EQ(doc.OptionImage[0x39], 6);
  EXPECT_EQ(doc.OptionImage[0x80], 0x05);
  // The MOVC mask follows option byte 0x80: 0x05 gives groups 0 and 2, 0x0005.
  EXPECT_EQ(doc.MovcSelectionMask, 0x0005);
  EXPECT_EQ(form->ProtocolList()->currentText(), "ISP_V02[波特率:250000]");
  // The project's power byte 1 (3.3V) selects voltage item 1, by the same mapping as the voltage
  // test.
  EXPECT_EQ(form->VoltageList()->currentIndex(), 1);
  EXPECT_EQ(doc.Production.Vol, 1);
  auto* customer = qobject_cast<CCustomerFormView*>(app.Views().View(ViewRole::CustomerForm));
  EXPECT_EQ(customer->SnEdit()->text(), "0000000000000102");
  EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();

  // Opening a HEX file afterwards does not take the voltage from the model
  // description.
  form->OpenFile(QString::fromStdString(Path("code.hex")));
  EXPECT_EQ(form->VoltageList()->currentIndex(), 1);
  EXPECT_EQ(doc.Production.Vol, 1);
}

TEST_F(SettingsFormTest, SavedProjectCarriesTheChosenVoltage) {
  CQZISPApp& app = Start("VOL=1\n");
  CSetFormView* form = SettingsForm(app);
  WriteFile(Path("code.hex"), kSampleHex);
  form->OpenFile(QString::fromStdString(Path("code.hex")));
  // Opening the hex file set the description's default power byte 2, although VOL=1 was stored.
  ASSERT_EQ(app.Doc().Record.PowerSelect, 2);  // the description's default
  prompt_.yesNoAnswer = false;                 // no password
  prompt_.saveFileAnswer = Path("out.qzf");
  form->Button(set_form::kIdSave)->click();
  form->VoltageList()->setCurrentIndex(0);
  // Both the widget and the document are set back to 5.0V, so only the project can restore 3.3V.
  app.Doc().Production.Vol = 0;
  form->OpenFile(QString::fromStdString(Path("out.qzf")));
  EXPECT_EQ(app.Doc().FilePath, Path("out.qzf"));
  EXPECT_EQ(form->VoltageList()->currentIndex(), 1);
  EXPECT_EQ(app.Doc().Production.Vol, 1);
}

// Answers the modal dialogs that appear while fn runs: the password
// dialog gets `password`, message boxes are read and closed.
std::vector<QString> AnswerDialogs(const QString& password, const std::function<void()>& fn) {
  std::vector<QString> messages;
  // The dialogs run their own event loop, so this timer keeps firing inside it every 10 ms. Each
  // tick answers whatever modal widget is active. The timer is destroyed on return, ending the
  // polling.
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dlg = qobject_cast<Password*>(modal)) {
      QTest::keyClicks(dlg->Entry(), password);
      dlg->OkButton()->click();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      messages.push_back(box->text());
      box->accept();
    }
  });
  timer.start();
  fn();
  return messages;
}

using ProjectPasswordTest = GuiTest;

TEST_F(ProjectPasswordTest, WrongPasswordIsRefusedAndTheOpenFails) {
  WriteFile(Path("profile.ini"), "[Settings]\n");
  AppHooks hooks;
  hooks.restart = [] {};
  hooks.openUrl = [](const QUrl&) { return true; };
  hooks.askTaskCount = [](std::uint32_t, QWidget*) { return std::nullopt; };
  // No prompt hook is given, so the real password dialog and message boxes appear and must be
  // answered by AnswerDialogs.
  app_ = std::make_unique<CQZISPApp>(hooks);  // the program's own dialogs
  ASSERT_TRUE(app_->InitInstance(false));
  CQZISPDoc& doc = app_->Doc();
  CSetFormView* form = SettingsForm(*app_);

  WriteFile(Path("code.hex"), kSampleHex);
  ASSERT_TRUE(doc.OpenImageFile(Path("code.hex")));
  // The bytes 12 34 AB CD are entered as the text "1234abcd". The first try below, "1234abce",
  // differs in its last digit.
  const std::uint8_t password[4] = {0x12, 0x34, 0xAB, 0xCD};
  std::memcpy(doc.ProjectPassword, password, 4);
  WriteProjectFile(doc, Path("locked.qzf"));

  // A copy of the code image from before the failed open, compared afterwards.
  const std::vector<std::uint8_t> code(doc.CodeImage, doc.CodeImage + kCodeImageSize);
  std::vector<QString> shown = AnswerDialogs(
      "1234abce", [&] { form->OpenFile(QString::fromStdString(Path("locked.qzf"))); });
  EXPECT_EQ(shown, std::vector<QString>({"密码错误,请重新加载"}));
  EXPECT_EQ(doc.FilePath, Path("code.hex"));  // not the project
  // The failed open left the image as the last good one did.
  EXPECT_TRUE(std::equal(code.begin(), code.end(), doc.CodeImage));

  shown = AnswerDialogs("1234abcd",
                        [&] { form->OpenFile(QString::fromStdString(Path("locked.qzf"))); });
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(doc.FilePath, Path("locked.qzf"));
  EXPECT_EQ(doc.CodeImage[0x100], 0xDE);
}

}  // namespace
}  // namespace qzisp::gui::test
