#pragma once
// CWorkDlg: one row of the work panel, the face of one programming task:
// select box (caption = task index "%02d"), success and failure counters,
// "Clear", port list, progress bar, coloured status field and the
// "Download"/"Stop" button.
//
// The row holds no programming logic: the task behind it drives these
// controls and listens to downloadRequested().
#include <QColor>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace qzisp::gui {

class CColorStatic;

// Background colours of the status field.
inline const QColor kStatusCreated{135, 206, 255};
inline const QColor kStatusRunning{255, 255, 0};
inline const QColor kStatusSuccess{0, 155, 0};
inline const QColor kStatusFailure{255, 0, 0};

class CWorkDlg : public QWidget {
  Q_OBJECT

 public:
  explicit CWorkDlg(unsigned taskIndex, QWidget* parent = nullptr);

  unsigned TaskIndex() const { return taskIndex_; }

  QCheckBox* SelectBox() const { return selectBox_; }       // 1001
  QLabel* SuccessText() const { return successText_; }      // 1016
  QLabel* FailureText() const { return failureText_; }      // 1017
  QPushButton* ClearButton() const { return clearButton_; }  // 1006
  QComboBox* PortList() const { return portList_; }         // 1002
  QProgressBar* Progress() const { return progress_; }      // 1004
  CColorStatic* StatusField() const { return status_; }     // 1010
  QPushButton* DownloadButton() const { return download_; }  // 1005

  unsigned SuccessCount() const { return successCount_; }
  unsigned FailureCount() const { return failureCount_; }
  void SetCounters(unsigned success, unsigned failure);

  void SetStatusColour(const QColor& colour);

  // Selected for "Download All": the box is enabled (the task has a port)
  // and checked, and the button offers "Download" (the task is idle).
  bool IsSelectedAndIdle() const;

  // Button 1005, also pressed by "Download All".
  void OnDownload();

  // Lays the controls out for a box height h (the panel's row height). The
  // columns are proportional to h; the select box is at least as wide as its
  // caption needs, so the panel passes the width its header uses.
  void LayoutRow(int h);
  void SetBoxWidth(int width);
  // The select box's width for height h: 3h/2, or what box and caption need.
  int BoxWidthFor(int h) const;

 signals:
  // The box was clicked or the task's port changed: the panel re-evaluates
  // its "All" box.
  void taskStateChanged();
  void downloadRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  unsigned taskIndex_;
  unsigned successCount_ = 0;
  unsigned failureCount_ = 0;
  int boxWidth_ = 0;

  QCheckBox* selectBox_;
  QLabel* successText_;
  QLabel* failureText_;
  QPushButton* clearButton_;
  QComboBox* portList_;
  QProgressBar* progress_;
  CColorStatic* status_;
  QPushButton* download_;
};

}  // namespace qzisp::gui
