#pragma once
// CSetFormView: the "control center" tab. The MCU model, supply voltage and
// protocol generation, the production switches the tasks and the work panel
// obey, and the buttons that load a firmware or project file, save a
// project, restore the model defaults and load or read EEPROM data.
//
// Every switch is written to the profile (section "Settings") and into the
// document's ProductionSettings the moment it changes. Selecting a model
// loads its description settings and its saved configuration (or the
// description's defaults), recomputes the page maps and refreshes the other
// forms.
//
// UI thread only. Everything it changes goes through the document's own
// operations, which take the document's lock.
#include <QStringList>

#include <functional>

#include "gui/forms/form_controls.h"
#include "gui/views/document_view.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qzisp {
class CQZISPDoc;
class Profile;
}  // namespace qzisp

namespace qzisp::gui {

class ViewRegistry;

// Control ids of the form (the objects' names), for code and tests that
// reach a control by its id.
namespace set_form {
inline constexpr int kIdModel = 1012, kIdVoltage = 1004, kIdProtocol = 1006, kIdInterval = 1005;
inline constexpr int kIdOffOnTime = 1067;
inline constexpr int kIdPowerSupply = 1019, kIdOption = 1015, kIdReDL = 1020, kIdSaveConfig = 1024;
inline constexpr int kIdReOpenFile = 1021, kIdFileStatus = 1023, kIdClearLog = 1022;
inline constexpr int kIdOpen = 1061, kIdSave = 1070, kIdDefaults = 1066, kIdLoadEeprom = 1062,
                     kIdReadEeprom = 1071;
// The production extras: verify box, record and log-folder buttons, the
// chosen paths beside them and their clear buttons.
inline constexpr int kIdVerify = 1080, kIdRecordFile = 1081, kIdLogFolder = 1082,
                     kIdRecordPath = 1083, kIdLogPath = 1084, kIdRecordClear = 1085,
                     kIdLogClear = 1086;
// The production lot the record's rows name.
inline constexpr int kIdLotLabel = 1087, kIdLot = 1088;
}  // namespace set_form

class CSetFormView : public FormPanel, public DocumentView {
  Q_OBJECT

 public:
  CSetFormView(CQZISPDoc& doc, Profile& profile, ViewRegistry& views, QWidget* parent = nullptr);

  // Reads the settings, lists the models, loads the current one, resets the
  // image and refreshes the other forms. Runs once; later calls do nothing.
  void InitialUpdate();

  QComboBox* ModelList() const { return models_; }         // 1012
  QComboBox* VoltageList() const { return voltage_; }      // 1004
  QComboBox* ProtocolList() const { return protocol_; }    // 1006
  QComboBox* IntervalList() const { return interval_; }    // 1005
  QLineEdit* OffOnTimeEdit() const { return offOnTime_; }  // 1067
  QCheckBox* Box(int id) const;                            // 1015, 1019-1024
  QPushButton* Button(int id) const;                       // 1061, 1062, 1066, 1070, 1071

  // Handlers of the lists, the edit and the buttons.
  void OnModelSelected();
  void OnProtocolSelected();
  void OnVoltageSelected(int item);
  void CommitOffOnTime();
  void OpenFile(const QString& path);
  void SaveProject();
  void RestoreDefaults();
  void LoadEeprom(const QString& path);
  void RequestReadEeprom();

  // While a batch runs the model, voltage and protocol lists and the
  // defaults button are locked.
  void SetBatchRunning(bool running);

  void OnRefresh() override;
  void OnOptionLoad() override;

  // After every model load: the main window's model and ROM-size panes.
  std::function<void()> onModelLoaded;
  // The production record's file and the log folder: the chosen path, an
  // empty answer is Cancel. Tests replace them.
  std::function<QString()> chooseRecordFile;
  std::function<QString()> chooseLogFolder;
  // Writes the path to the profile ("RecordFile", "LogFolder") and shows it.
  void SetRecordFile(const QString& path);
  void SetLogFolder(const QString& path);

  // The file-open dialog with a filter in the program's "a|b||" form; an
  // empty answer is Cancel. Tests replace it.
  std::function<QString(const QString& filter)> chooseOpenFile;

 signals:
  // "读取EEPROM": the work panel reads the EEPROM of the first task's chip.
  void readEepromRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells the operator when a setting could not be stored (it holds for
  // this run only).
  void Remember(bool written);
  // The protocol list of the model in force, its setting, the main
  // window's panes.
  void ShowModel();
  // After a model was selected: the lists, and the model's last file when
  // nothing is loaded.
  void FollowSelectedModel();
  void FillModelList();
  void ShowProtocolSetting();
  void OnBoxClicked(int id, bool checked);
  void OnIntervalSelected(int item);
  void RefreshForms(bool withCodeView);
  void RefreshOptionForms();
  void ShowProductionExtras();
  bool ProjectLoaded() const;

  CQZISPDoc& doc_;
  Profile& profile_;
  ViewRegistry& views_;
  QStringList protocolStrings_;
  bool initialised_ = false;
  bool pastFirstLoad_ = false;

  QComboBox* models_;
  QComboBox* voltage_;
  QComboBox* protocol_;
  QComboBox* interval_;
  QLineEdit* offOnTime_;
};

// The power-off interval as typed: leading blanks and a sign accepted,
// digits up to the first other character, no digits give 0.
int ParseLeadingInt(const QString& text);

}  // namespace qzisp::gui
