#pragma once
// CWorkDlg: one row of the work panel, the face of one programming task:
// select box (caption = task index "%02d"), success and failure counters,
// "Clear", port list, progress bar, coloured status field and the
// "Download"/"Stop" button.
//
// The row holds no programming logic. Its buttons call the core task
// attached to it; the task reports back through the row's TaskSink, whose
// calls are queued for the UI thread and never wait for it. Port choice and selection go to the
// panel, which keeps them in the core WorkPanel and shows them with ShowRow.
#include <QColor>
#include <QFont>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/work/task_sink.h"
#include "core/work/work_panel.h"
#include "gui/views/progress_bar.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace qzisp {
class ProgrammingTask;
}

namespace qzisp::gui {

class CColorStatic;
class ViewRegistry;

// Background colours of the status field.
inline const QColor kStatusCreated{135, 206, 255};
inline const QColor kStatusRunning{255, 255, 0};
inline const QColor kStatusSuccess{0, 155, 0};
inline const QColor kStatusFailure{255, 0, 0};

class CWorkDlg : public QWidget {
  Q_OBJECT

 public:
  // langId chooses the Download/Stop texts; views (may be null) holds the
  // task's log view.
  explicit CWorkDlg(unsigned taskIndex, std::uint16_t langId = 2052,
                    const ViewRegistry* views = nullptr, QWidget* parent = nullptr);
  ~CWorkDlg() override;

  unsigned TaskIndex() const { return taskIndex_; }

  QCheckBox* SelectBox() const { return selectBox_; }        // 1001
  QLabel* SuccessText() const { return successText_; }       // 1016
  QLabel* FailureText() const { return failureText_; }       // 1017
  QPushButton* ClearButton() const { return clearButton_; }  // 1006
  QComboBox* PortList() const { return portList_; }          // 1002
  CProgressBar* Progress() const { return progress_; }       // 1004
  CColorStatic* StatusField() const { return status_; }      // 1010
  QPushButton* DownloadButton() const { return download_; }  // 1005

  unsigned SuccessCount() const { return successCount_; }
  unsigned FailureCount() const { return failureCount_; }
  void SetCounters(unsigned success, unsigned failure);

  void SetStatusColour(const QColor& colour);

  // What the task reports. A worker's calls return at once; the row shows
  // them, in order, within 1/30 s (the end of a run at the next turn of the
  // event loop).
  TaskSink& Sink();
  // Shows at once whatever the task has reported so far (UI thread).
  void FlushReports();
  // The task behind the buttons (null: the buttons do nothing).
  void Attach(ProgrammingTask* task) { task_ = task; }
  ProgrammingTask* Task() const { return task_; }
  // Between the task's Started and Finished, as shown on the UI thread.
  bool ShowsRunning() const { return showsRunning_; }

  // Box 1001 and button 1005 as the panel's row has them: enabled while the
  // task has a port, checked while selected.
  void ShowRow(const WorkPanel::Row& row);
  // Refills the port list ("QZ-Debugger", "COM%d") and selects `index`.
  void ShowPorts(const std::vector<ScannedPort>& table, int index);

  // Button 1005: starts the task, or asks the running task to stop.
  void OnDownload();
  // Asked before the button starts an idle task; false keeps it idle (the
  // check has shown its reason). Unset: every start goes ahead.
  std::function<bool()> mayStart;
  // Shows why the row was not started, in red; the text is also the tooltip.
  void ShowRefusal(const QString& reason);
  // Keeps every log text of the task in this file as well, appended; an
  // empty path stops keeping it. false when the file cannot be opened.
  bool KeepLog(const QString& path);
  // A line into the kept log file naming what follows (program, station,
  // model, image). Every line of the file begins with the local date.
  void WriteLogHeader(const std::string& header);
  QString KeptLogPath() const;

  // Lays the controls out for a box height h (the panel's row height). The
  // columns are proportional to h; the select box is at least as wide as its
  // caption needs, so the panel passes the width its header uses.
  void LayoutRow(int h);
  void SetBoxWidth(int width);
  // The select box's width for height h: 3h/2, or what box and caption need.
  int BoxWidthFor(int h) const;
  // The port list's width for height h: 3h, or what the port names need
  // ("COM99" at least); the panel passes the width its header uses.
  int PortWidthFor(int h) const;
  void SetPortWidth(int width);
  // The State cell's width for height h: 6h + 20, or what the longest of
  // the task's own step texts in the row's language needs, drawn at the
  // field's smallest scale, so that none is cut (longer texts from files or
  // adapters show whole as a tooltip).
  int StateWidthFor(int h) const;
  void SetStateWidth(int width);

 signals:
  // The box was clicked: the panel records the selection and re-evaluates
  // its "All" box.
  void selectionClicked(bool checked);
  // The operator picked line `index` of the port list.
  void portChosen(int index);
  // Between the task's Started and Finished (on the UI thread).
  void runningChanged(bool running);
  // The counters went up by these amounts (a Clear is not reported);
  // `unprogrammed` of the failures ended before anything was erased or
  // written (no chip answered, another model).
  void countersAdvanced(unsigned success, unsigned failure, unsigned unprogrammed);
  // The row was clicked anywhere: its log should be shown.
  void rowClicked(unsigned taskIndex);
  // A log text could not be written to the kept log file.
  void logWriteFailed(const QString& path);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class RowSink;
  class ReportPump;
  friend class RowSink;

  void SetStatusText(const QString& text);

  unsigned taskIndex_;
  std::uint16_t langId_;
  const ViewRegistry* views_;
  ProgrammingTask* task_ = nullptr;
  std::unique_ptr<RowSink> sink_;
  bool showsRunning_ = false;
  unsigned successCount_ = 0;
  unsigned failureCount_ = 0;
  unsigned unprogrammedCount_ = 0;  // the task's, as last reported
  int boxWidth_ = 0;
  int portWidth_ = 0;
  int stateWidth_ = 0;
  mutable QFont measuredFont_;  // the status font the widest text was measured in
  mutable int widestStateText_ = -1;
  std::FILE* keptLog_ = nullptr;  // written by the task's worker; see RowSink
  QString keptLogPath_;

  QCheckBox* selectBox_;
  QLabel* successText_;
  QLabel* failureText_;
  QPushButton* clearButton_;
  QComboBox* portList_;
  CProgressBar* progress_;
  CColorStatic* status_;
  QPushButton* download_;
};

}  // namespace qzisp::gui
