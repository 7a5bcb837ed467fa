#pragma once
// CMainFrame: the main window. Four tab groups in nested splitters (settings
// and work on the left, code view and forms top right, task logs bottom
// right), the menu, the status bar with the model and ROM-size panes, the
// keyboard accelerators, dropped files, help, About and the restart after a
// language or task-count change.
#include <QMainWindow>
#include <QRect>
#include <QSize>

#include <array>
#include <map>

class QDialog;
class QLabel;
class QSplitter;
class QStackedWidget;
class QTabWidget;

namespace qzisp::gui {

class CQZISPApp;
class ScanInput;
class StationLock;

// Menu command ids.
enum MenuCommand : int {
  kCmdCreateMaxWork = 32772,
  kCmdHelp = 57670,
  kCmdAbout = 57664,
  kCmdEnglish = 32787,
  kCmdChinese = 32786,
  kCmdStopAll = 32790,
  kCmdSocketView = 32791,
  kCmdSearchLogs = 32792,
  kCmdAdminPassword = 32793,
  kCmdLock = 32794,
};

// Status bar panes that others write.
enum StatusPane : int { kPaneModel = 101, kPaneRomSize = 102 };

// The resize rule for a client of cx by cy: the columns share the width
// equally; the left column gives a third of the height to the settings and
// the rest to the work panel, the right column two thirds to the code view
// and a third to the logs. No pane below 10 pixels.
struct PaneSizes {
  int columns[2];
  int leftRows[2];
  int rightRows[2];
};
PaneSizes ComputePaneSizes(int cx, int cy);

// What the left column's contents need to show whole: the width of the
// wider of the settings and the work panel, and the height of each.
struct PaneNeeds {
  int leftWidth = 0;
  int settingsHeight = 0;
  int workHeight = 0;
};
// The resize rule, then made room for the contents: the left column widens
// up to what its panels need, as long as the right keeps kMinRightColumn
// pixels, so no row's Download button sits off to the side; the settings
// get their whole height when the work panel keeps what it needs, else
// what the work panel leaves (a third at least) and scroll.
constexpr int kMinRightColumn = 280;
PaneSizes FitPanes(const PaneSizes& rule, int cx, int cy, const PaneNeeds& needs);

// Where the window goes at its first start on a screen whose whole area is
// `screen` and whose area left by panels and docks is `available`: on a
// screen of at most kSmallScreen it is maximised; otherwise it takes the
// usual size, cut to what the available area leaves for it and its frame,
// centred there.
struct WindowPlacement {
  QRect Geometry;
  bool Maximised = false;
};
inline constexpr QSize kSmallScreen{1366, 768};
inline constexpr QSize kUsualWindow{1300, 800};
// Room the window manager's frame and title bar take around the client.
inline constexpr QSize kFrameAllowance{16, 40};
WindowPlacement FirstPlacement(const QRect& screen, const QRect& available);

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(CQZISPApp& app);

  // Tab group 0 (settings), 1 (work), 2 (code view and forms), 3 (logs).
  QTabWidget* TabGroup(int index) const { return tabs_[static_cast<size_t>(index)]; }
  QSplitter* ColumnSplitter() const { return columns_; }
  QSplitter* LeftSplitter() const { return left_; }
  QSplitter* RightSplitter() const { return right_; }

  QAction* Command(int id) const;
  QString PaneText(int pane) const;
  void SetPaneText(int pane, const QString& text);
  // The model and ROM-size panes from the document.
  void ShowModel();

  // Menu and accelerator handlers.
  void OnCreateMaxWork();
  void OnHelp();
  void OnAbout();
  void OnLanguage(std::uint16_t langId);
  void OnFileOpen();
  void OnDownloadAll();
  // F6 / Shift+F6: the focus moves to the next or previous tab group.
  void SwitchPane(int step);
  // Esc: every running task is asked to stop.
  void OnStopAll();
  // Operator mode: what an operator may not change without the
  // administrator password.
  StationLock& Lock() const { return *lock_; }
  // "Operator mode" while locked, "Administrator" while opened, empty
  // without a password.
  QLabel* LockPane() const { return lockPane_; }
  // The status bar's message ("就绪" / "ready", or what the station says).
  QLabel* MessagePane() const { return messagePane_; }
  // The barcode scanner in scan mode (the customer form's box).
  ScanInput& Scanner() const { return *scan_; }
  // "Administrator password...": sets, changes or (empty) removes it.
  void OnAdminPassword();
  // Ctrl+F: the log search window (made at the first call).
  void OnSearchLogs();
  QDialog* LogSearchWindow() const { return logSearch_; }
  // The socket view (true) or the rows with the forms and logs (false);
  // the choice is kept in the profile.
  void ShowSocketView(bool on);
  bool SocketViewShown() const;
  QWidget* SocketViewWidget() const;
  // Shows the window as its placement says: maximised or not.
  void ShowPlaced();
  // The size, position and view are kept in the profile ([Window]).
  void RememberPlacement();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus();
  void CreateStatusBar();
  void CreateClient();
  void CreateAccelerators();
  void ApplyResizeRule(int cx, int cy);
  // Sets the restart flag and closes the window once control returns to the
  // event loop.
  void RequestRestart();
  // Whether a restart may go ahead: at once when no task runs, else when the
  // operator agrees to stop them.
  bool MayRestart();

  // The placement kept from the last run, else the first start's.
  void Place();

  CQZISPApp& app_;
  QStackedWidget* stack_ = nullptr;
  QWidget* socketView_ = nullptr;
  QDialog* logSearch_ = nullptr;
  StationLock* lock_ = nullptr;
  QLabel* lockPane_ = nullptr;
  ScanInput* scan_ = nullptr;
  bool startMaximised_ = false;
  QSplitter* columns_ = nullptr;
  QSplitter* left_ = nullptr;
  QSplitter* right_ = nullptr;
  std::array<QTabWidget*, 4> tabs_{};
  std::map<int, QAction*> commands_;
  QLabel* messagePane_ = nullptr;
  std::map<int, QLabel*> panes_;
  bool clientCreated_ = false;
  bool restart_ = false;
  bool restartConfirmed_ = false;  // the operator agreed to stop running tasks for it
  bool fittedShown_ = false;       // the panes fitted to the polished, shown controls
  bool restarted_ = false;
};

}  // namespace qzisp::gui
