#pragma once
// CWorkFormView: the "Work" tab. A header line ("All" box, column captions,
// "Download All") above one CWorkDlg row per task, and the administrator's
// read-back buttons below the rows; the whole panel scrolls when it does not
// fit.
//
// The panel owns the core tasks (one per row) and the core WorkPanel that
// keeps the rows' ports and selection; the rows show what it holds. It
// watches the loaded file once a second, rescans the adapters when the
// device watcher reports a change, and stops every task, waiting for the
// workers, before the window goes.
#include <QScrollArea>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/transport/port_table.h"
#include "core/work/production_run.h"
#include "core/work/serial_source.h"
#include "core/work/work_panel.h"

class QCheckBox;
class QDate;
class QLabel;
class QPushButton;
class QTimer;

namespace qzisp {
class CQZISPDoc;
class Profile;
class Prompt;
class ProgrammingTask;
}  // namespace qzisp

namespace qzisp::gui {

class CWorkDlg;
class DeviceMonitor;
class ViewRegistry;

inline constexpr unsigned kMaxTasks = 40;
inline constexpr int kFileWatchPeriodMs = 1000;
// How long after a chip of a running batch the day's totals are stored.
inline constexpr int kTotalsStoreDelayMs = 2000;

class CWorkFormView : public QScrollArea {
  Q_OBJECT

 public:
  // taskCount is clipped to kMaxTasks. administrator shows the read-back
  // buttons. views (may be null) holds the tasks' log views.
  CWorkFormView(CQZISPDoc& doc, Prompt& prompt, Profile& profile, const ViewRegistry* views,
                unsigned taskCount, bool administrator, QWidget* parent = nullptr);
  ~CWorkFormView() override;

  unsigned TaskCount() const { return static_cast<unsigned>(tasks_.size()); }
  CWorkDlg* Task(unsigned index) const { return index < rows_.size() ? rows_[index] : nullptr; }
  ProgrammingTask* CoreTask(unsigned index) const {
    return index < tasks_.size() ? tasks_[index].get() : nullptr;
  }
  WorkPanel& Panel() { return panel_; }
  // The document (and so the customer form) follows the series as the
  // store holds it now; a store that cannot be read changes nothing.
  void ShowSeries();
  // Whether the line database is still being reached for the first time.
  bool Connecting() const;

  QCheckBox* AllBox() const { return allBox_; }                      // 1014
  QPushButton* DownloadAllButton() const { return downloadAll_; }    // 1015
  QPushButton* ReadCodeButton() const { return readCode_; }          // 1065
  QPushButton* ReadOptionButton() const { return readOption_; }      // 1066
  QPushButton* SaveReadCodeButton() const { return saveReadCode_; }  // 1067
  // The header captions, left to right: success, fail, clear, port,
  // progress, state.
  const std::vector<QLabel*>& HeaderLabels() const { return headers_; }

  // "All" := checked when every task with a port is selected (also when no
  // task has one).
  void SyncAllBox();

  // A new port table: every row's port list is refilled and each task finds
  // its saved port ("ComPort%d").
  void UpdatePorts(const std::vector<ScannedPort>& table);
  const std::vector<ScannedPort>& PortTable() const { return table_; }
  // Scans the adapters (the port map follows) and hands the table over.
  void Rescan();
  // Rescans whenever adapters come or go. false where there is no udev to
  // listen to: the panel then keeps the ports of the last scan.
  bool WatchDevices();

  // Whether any task's worker is still running.
  bool AnyBusy() const;
  // Whether any row shows a running task (what the window locks by).
  bool AnyRowRunning() const;

  // The totals under the rows: this batch (since a start found every task
  // idle) and this day (since midnight), of chips that reached programming
  // (a socket that found no chip, or another model, programmed none). The day's totals are the
  // station's: kept in the profile's [Totals] section (the local date and the passed and failed
  // counts), so they go on across restarts and add up over every instance on one profile. While the
  // profile cannot be written they count on in memory and reach it with the next write that
  // succeeds.
  struct Totals {
    unsigned Passed = 0, Failed = 0;
    unsigned Programmed() const { return Passed + Failed; }
  };
  const Totals& BatchTotals() const { return batch_; }
  const Totals& DayTotals() const { return day_; }
  QLabel* TotalsText() const { return totals_; }

  // The production extras of the settings, read from the profile before
  // every start ("Verify", "RecordFile", "LogFolder" in [Settings], as the
  // command line reads them): false, with a message naming the file, when
  // the record or a log cannot be opened; nothing starts then.
  bool PrepareProduction();
  // Asks every task to stop and waits for the workers, serving their calls
  // to the UI thread meanwhile; afterwards nothing starts any more.
  void StopAllTasks();

  // Where "保存读取的CODE" saves: a path and the filter (1 BIN, 2 HEX), or
  // nullopt when the operator cancels. A save dialog unless replaced (tests).
  std::function<std::optional<std::pair<QString, int>>()> chooseSaveFile;

 public slots:
  // Button 1015, the Enter and Space keys: start every selected idle task.
  void DownloadAll();
  // "Stop all" (Esc): asks every running task to stop, a repeating one
  // included; they end at their next stop point. Nothing waits here.
  void StopRunning();
  // The settings form's "读取EEPROM": the EEPROM read on the first task, if
  // there is one and it is idle. Announced as eepromReadRequested().
  void ReadEeprom();

 signals:
  void eepromReadRequested();
  // The first task started while all were idle (true), the last one ended
  // (false).
  void batchRunning(bool running);
  // A row was clicked: its log tab should be shown.
  void rowClicked(unsigned task);

 private:
  void OnAllClicked(bool checked);
  void OnSelectionClicked(unsigned task, bool checked);
  void OnPortChosen(unsigned task, int index);
  void ReadBack(int kind);
  void OnSaveReadCode();
  void WatchFile();
  void ShowRows();
  void Layout();
  // Serves the workers' calls to the UI thread until no task is busy.
  // fullEvents: the whole event loop (the window stays painted); otherwise
  // only those calls (safe while the window is being destroyed).
  void WaitForWorkers(bool fullEvents);
  void OnRowRunning(bool running);
  // Failures that programmed nothing (unprogrammed of failed) are not
  // chips: the totals leave them out.
  void OnCountersAdvanced(unsigned passed, unsigned failed, unsigned unprogrammed);
  // The day's totals the profile holds for today; zero for another day.
  void LoadDayTotals();
  // Adds what is not stored yet to the profile's totals for today in one
  // locked read-modify-write; false when the profile cannot be written.
  bool StoreDayTotals();
  // Stores what is counted and not stored yet, if anything. While a batch
  // runs the day's totals are stored when it ends (or kTotalsStoreDelayMs
  // after a chip), not after every chip: a locked, flushed profile write
  // per chip was most of the UI thread's work in a batch of forty.
  void FlushDayTotals();
  void ShowTotals();
  // Whether task i may start now: its port is free and the production
  // extras are ready.
  bool MayStart(unsigned task);
  void ShowRefused();
  void OnLogWriteFailed(const QString& path);
  QString Text(const char* zh, const char* en) const;

  CQZISPDoc& doc_;
  Prompt& prompt_;
  Profile& profile_;
  WorkPanel panel_;
  std::vector<ScannedPort> table_;
  bool closing_ = false;

  QWidget* page_;
  QCheckBox* allBox_;
  std::vector<QLabel*> headers_;
  QPushButton* downloadAll_;
  QPushButton* readCode_;
  QPushButton* readOption_;
  QPushButton* saveReadCode_;
  QTimer* fileWatch_;
  QTimer* totalsStore_;
  QLabel* totals_;
  // The line database's state while it is first reached ("connecting…"),
  // hidden once it answered.
  QLabel* lineState_;
  // Reads the series off the user-interface thread; closing stops it.
  std::thread follower_;
  std::atomic<int> followStop_{0};
  Totals batch_, day_;
  qint64 dayNumber_ = 0;  // the local day the day totals belong to
  Totals unstored_;       // counted today but not yet in the profile
  unsigned runningRows_ = 0;
  std::vector<CWorkDlg*> rows_;
  std::unique_ptr<DeviceMonitor> monitor_;
  // Declared last: destroyed (stopped and joined) first, while the rows
  // their sinks write to still exist.
  // The run: its series store (the line database when the profile's [Line]
  // section names one, else the profile's own), record, log folder and
  // verify setting (declared before the tasks, which use them, so it
  // outlives them).
  std::unique_ptr<ProductionRun> run_;
  std::vector<std::unique_ptr<ProgrammingTask>> tasks_;
};

}  // namespace qzisp::gui
