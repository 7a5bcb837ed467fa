#pragma once
// CWorkFormView: the "Work" tab. A header line ("All" box, column captions,
// "Download All") above one CWorkDlg row per task, and the administrator's
// read-back buttons below the rows; the whole panel scrolls when it does not
// fit.
#include <QScrollArea>

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace qzisp {
class CQZISPDoc;
class Prompt;
}  // namespace qzisp

namespace qzisp::gui {

class CWorkDlg;

inline constexpr unsigned kMaxTasks = 40;

class CWorkFormView : public QScrollArea {
  Q_OBJECT

 public:
  // taskCount is clipped to kMaxTasks. administrator shows the read-back
  // buttons.
  CWorkFormView(CQZISPDoc& doc, Prompt& prompt, unsigned taskCount, bool administrator,
                QWidget* parent = nullptr);

  unsigned TaskCount() const { return static_cast<unsigned>(tasks_.size()); }
  CWorkDlg* Task(unsigned index) const { return index < tasks_.size() ? tasks_[index] : nullptr; }

  QCheckBox* AllBox() const { return allBox_; }                     // 1014
  QPushButton* DownloadAllButton() const { return downloadAll_; }   // 1015
  QPushButton* ReadCodeButton() const { return readCode_; }         // 1065
  QPushButton* ReadOptionButton() const { return readOption_; }     // 1066
  QPushButton* SaveReadCodeButton() const { return saveReadCode_; }  // 1067
  // The header captions, left to right: success, fail, clear, port,
  // progress, state.
  const std::vector<QLabel*>& HeaderLabels() const { return headers_; }

  // "All" := checked when every task with an enabled box has it checked
  // (also when no task has one).
  void SyncAllBox();

 public slots:
  // Button 1015, the Enter and Space keys: start every selected idle task.
  void DownloadAll();
  // The settings form's "读取EEPROM": the first task reads its chip's
  // EEPROM. Announced as eepromReadRequested() for the task wiring.
  void ReadEeprom() { emit eepromReadRequested(); }

 signals:
  void eepromReadRequested();

 private:
  void OnAllClicked(bool checked);
  void Layout();

  CQZISPDoc& doc_;
  Prompt& prompt_;
  QWidget* panel_;
  QCheckBox* allBox_;
  std::vector<QLabel*> headers_;
  QPushButton* downloadAll_;
  QPushButton* readCode_;
  QPushButton* readOption_;
  QPushButton* saveReadCode_;
  std::vector<CWorkDlg*> tasks_;
};

}  // namespace qzisp::gui
