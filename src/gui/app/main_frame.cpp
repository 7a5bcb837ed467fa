#include "gui/app/main_frame.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/image/qzisp_doc.h"
#include "gui/app/about_dlg.h"
#include "gui/app/qzisp_app.h"
#include "gui/app/station_lock.h"
#include "gui/forms/customer_form_view.h"
#include "gui/forms/form_controls.h"
#include "gui/forms/option0_form_view.h"
#include "gui/forms/option1_form_view.h"
#include "gui/forms/page_form_view.h"
#include "gui/forms/set_form_view.h"
#include "gui/views/code_edit_view.h"
#include "gui/views/log_edit_view.h"
#include "gui/views/log_search.h"
#include "gui/work/scan_input.h"
#include "gui/work/socket_view.h"
#include "gui/work/work_dlg.h"
#include "gui/work/work_form_view.h"

namespace qzisp::gui {
namespace {

constexpr int kMinPane = 10;

// The window's placement and view in the profile.
constexpr const char* kWindowSection = "Window";
constexpr const char* kGeometryKey = "Geometry";  // Qt's saveGeometry(), base64
constexpr const char* kViewKey = "SocketView";    // 1: the socket view

// Whether the focused control does something of its own with the key:
// then the key is its, not "Download All"'s. Space toggles a check box or
// presses a button; both keys type or confirm in edits, lists and boxes.
bool UsesKey(const QWidget* w, int key) {
  if (!w) return false;
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
      qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w))
    return true;
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (qobject_cast<const QAbstractButton*>(w)) {
    if (key == Qt::Key_Space) return true;
    const auto* push = qobject_cast<const QPushButton*>(w);
    return push && (push->autoDefault() || push->isDefault());
  }
  return false;
}

}  // namespace

PaneSizes ComputePaneSizes(int cx, int cy) {
  auto atLeast = [](int v) { return std::max(v, kMinPane); };
  PaneSizes s{};
  s.columns[0] = s.columns[1] = atLeast(cx / 2);
  s.leftRows[0] = atLeast(cy / 3);
  s.leftRows[1] = atLeast(2 * cy / 3);
  s.rightRows[0] = atLeast(2 * cy / 3);
  s.rightRows[1] = atLeast(cy / 3);
  return s;
}

PaneSizes FitPanes(const PaneSizes& rule, int cx, int cy, const PaneNeeds& needs) {
  PaneSizes s = rule;
  if (needs.leftWidth > s.columns[0]) {
    s.columns[0] = std::min(needs.leftWidth, std::max(s.columns[0], cx - kMinRightColumn));
    s.columns[1] = std::max(cx - s.columns[0], kMinPane);
  }
  if (needs.settingsHeight > s.leftRows[0]) {
    s.leftRows[0] = std::min(needs.settingsHeight, std::max(s.leftRows[0], cy - needs.workHeight));
    s.leftRows[1] = std::max(cy - s.leftRows[0], kMinPane);
  }
  return s;
}

WindowPlacement FirstPlacement(const QRect& screen, const QRect& available) {
  WindowPlacement p;
  if (screen.width() <= kSmallScreen.width() || screen.height() <= kSmallScreen.height()) {
    p.Geometry = available;
    p.Maximised = true;
    return p;
  }
  const QSize room = available.size() - kFrameAllowance;
  const QSize size = kUsualWindow.boundedTo(room).expandedTo(QSize(kMinPane, kMinPane));
  p.Geometry = QRect(QPoint(0, 0), size);
  p.Geometry.moveCenter(available.center());
  return p;
}

CMainFrame::CMainFrame(CQZISPApp& app) : app_(app) {
  setWindowTitle(app_.Title());
  resize(kUsualWindow);
  CreateMenus();
  CreateStatusBar();
  CreateClient();
  CreateAccelerators();
  // After the accelerators: in scan mode the scanner's keys, Enter and
  // Space among them, reach the scan before "Download All" sees them.
  if (CWorkFormView* work = app_.Views().WorkPanel()) {
    scan_ = new ScanInput(*work, app_.profile(), app_.LangId(), this);
    if (auto* customer =
            static_cast<CCustomerFormView*>(app_.Views().View(ViewRole::CustomerForm))) {
      connect(customer->ScanModeBox(), &QCheckBox::toggled, scan_, &ScanInput::SetActive);
      scan_->SetActive(customer->ScanModeBox()->isChecked());
    }
  }
  setAcceptDrops(true);
  Place();
}

void CMainFrame::Place() {
  const std::string kept = app_.profile().GetString(kWindowSection, kGeometryKey, "");
  if (!kept.empty() && restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(kept)))) {
    startMaximised_ = isMaximized();
    return;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const WindowPlacement p = FirstPlacement(screen->geometry(), screen->availableGeometry());
  setGeometry(p.Geometry);
  startMaximised_ = p.Maximised;
}

void CMainFrame::ShowPlaced() {
  if (startMaximised_)
    showMaximized();
  else
    show();
}

void CMainFrame::RememberPlacement() {
  // A placement that cannot be stored only means the next start is placed
  // anew.
  (void)app_.profile().WriteString(kWindowSection, kGeometryKey,
                                   saveGeometry().toBase64().toStdString());
}

void CMainFrame::ShowSocketView(bool on) {
  if (!stack_ || !socketView_) return;
  stack_->setCurrentWidget(on ? socketView_ : static_cast<QWidget*>(columns_));
  if (QAction* a = Command(kCmdSocketView)) a->setChecked(on);
  (void)app_.profile().WriteInt(kWindowSection, kViewKey, on ? 1 : 0);
}

bool CMainFrame::SocketViewShown() const {
  return stack_ && socketView_ && stack_->currentWidget() == socketView_;
}

QWidget* CMainFrame::SocketViewWidget() const {
  return socketView_;
}

void CMainFrame::OnAdminPassword() {
  if (!lock_) return;
  const std::optional<std::string> password = lock_->askPassword(
      QString::fromUtf8(ByLang(app_.LangId(), "新的管理员密码 (空: 取消操作员模式)",
                               "New administrator password (empty: no operator mode)")));
  if (!password) return;
  lock_->SetPassword(*password);
}

void CMainFrame::OnSearchLogs() {
  if (!logSearch_) {
    logSearch_ = new LogSearch(
        app_.LangId(),
        [this] {
          std::vector<SearchedLog> logs;
          CWorkFormView* work = app_.Views().WorkPanel();
          for (unsigned i = 0; i < app_.TaskCount(); ++i) {
            CLogEditView* view = app_.Views().LogView(i);
            if (!view) continue;
            view->FlushPending();  // lines of a running task may wait in a hidden log
            SearchedLog l;
            l.Name = QString::asprintf("LOG%u", i);
            if (const CWorkDlg* row = work ? work->Task(i) : nullptr) {
              if (row->SelectBox()->isEnabled()) l.Name += u' ' + row->PortList()->currentText();
              l.Running = row->ShowsRunning();
            }
            l.Text = view->toPlainText();
            logs.push_back(std::move(l));
          }
          return logs;
        },
        this);
  }
  logSearch_->show();
  logSearch_->raise();
  static_cast<LogSearch*>(logSearch_)->Search();
}

void CMainFrame::OnStopAll() {
  if (CWorkFormView* work = app_.Views().WorkPanel()) work->StopRunning();
}

void CMainFrame::CreateMenus() {
  const std::uint32_t lang = app_.LangId();
  auto text = [lang](const char* zh, const char* en) {
    return QString::fromUtf8(ByLang(lang, zh, en));
  };
  auto add = [this](QMenu* menu, int id, const QString& caption, auto handler) {
    QAction* a = menu->addAction(caption);
    a->setData(id);
    a->setObjectName(QStringLiteral("ID_%1").arg(id));
    connect(a, &QAction::triggered, this, handler);
    commands_[id] = a;
  };

  QMenu* operation = menuBar()->addMenu(text("操作(&F)", "Operation"));
  add(operation, kCmdCreateMaxWork, text("创建最大工作任务", "Create the maximum work task"),
      [this] { OnCreateMaxWork(); });
  add(operation, kCmdStopAll, text("全部停止", "Stop all"), [this] { OnStopAll(); });
  commands_[kCmdStopAll]->setShortcut(QKeySequence(Qt::Key_Escape));
  commands_[kCmdStopAll]->setShortcutContext(Qt::WindowShortcut);
  add(operation, kCmdSearchLogs, text("查找日志…", "Search logs…"), [this] { OnSearchLogs(); });
  commands_[kCmdSearchLogs]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));

  add(operation, kCmdAdminPassword, text("管理员密码…", "Administrator password…"),
      [this] { OnAdminPassword(); });
  add(operation, kCmdLock, text("锁定(操作员模式)", "Lock (operator mode)"), [this] {
    if (lock_) lock_->Lock();
  });

  QMenu* view = menuBar()->addMenu(text("视图(&V)", "View"));
  add(view, kCmdSocketView, text("插座视图", "Socket view"),
      [this](bool on) { ShowSocketView(on); });
  commands_[kCmdSocketView]->setCheckable(true);
  commands_[kCmdSocketView]->setShortcut(QKeySequence(Qt::Key_F11));

  QMenu* help = menuBar()->addMenu(text("帮助(&H)", "Help"));
  add(help, kCmdHelp, text("帮助", "Help"), [this] { OnHelp(); });
  add(help, kCmdAbout, text("关于 QZ-ISP(&A)...", "About QZ-ISP..."), [this] { OnAbout(); });

  QMenu* language = menuBar()->addMenu(text("语言(Language)", "Language"));
  add(language, kCmdEnglish, text("English", "English"), [this] { OnLanguage(kLangEnglish); });
  add(language, kCmdChinese, text("简体中文", "中文"), [this] { OnLanguage(kLangChinese); });
}

void CMainFrame::CreateStatusBar() {
  messagePane_ = new QLabel(Str(57345));
  statusBar()->addWidget(messagePane_, 1);
  for (int pane : {kPaneModel, kPaneRomSize}) {
    auto* label = new QLabel(Str(static_cast<unsigned>(pane)));
    label->setMinimumWidth(90);
    label->setAlignment(Qt::AlignCenter);
    statusBar()->addPermanentWidget(label);
    panes_[pane] = label;
  }
}

void CMainFrame::CreateClient() {
  CQZISPDoc& doc = app_.Doc();
  ViewRegistry& views = app_.Views();

  columns_ = new QSplitter(Qt::Horizontal);
  left_ = new QSplitter(Qt::Vertical, columns_);
  right_ = new QSplitter(Qt::Vertical, columns_);
  for (size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i] = new QTabWidget(i < 2 ? left_ : right_);
    tabs_[i]->setObjectName(QStringLiteral("TabGroup%1").arg(i));
  }
  for (QSplitter* s : {columns_, left_, right_}) s->setChildrenCollapsible(false);
  // The six captions of the right-hand group must fit half of a 1300-pixel
  // window in either language: a slightly smaller font and tighter tabs,
  // rather than scroll arrows hiding the last tabs.
  {
    QTabBar* bar = tabs_[2]->tabBar();
    QFont font = bar->font();
    font.setPointSizeF(font.pointSizeF() - 1.5);
    bar->setFont(font);
    bar->setStyleSheet(QStringLiteral(
        "QTabBar::tab { padding: 3px 3px; border: 1px solid palette(mid); border-bottom: none;"
        " background: palette(button); margin-right: 1px; }"
        "QTabBar::tab:selected { background: palette(base); }"));
    bar->setExpanding(false);
  }

  // Group 0: settings.
  auto* settings = new CSetFormView(doc, app_.profile(), views);
  settings->onModelLoaded = [this] { ShowModel(); };
  tabs_[0]->addTab(settings, Str(72));
  views.Register(ViewRole::SettingsForm, settings);

  // Group 1: the work panel.
  const bool administrator = app_.profile().GetInt("Settings", "Administrator", 0) != 0;
  auto* work = new CWorkFormView(doc, app_.prompt(), app_.profile(), &views, app_.TaskCount(),
                                 administrator);
  tabs_[1]->addTab(work, Str(73));
  views.Register(ViewRole::WorkPanel, work);
  connect(settings, &CSetFormView::readEepromRequested, work, &CWorkFormView::ReadEeprom);

  // Group 2: the code view, then the option, protection, customer and page
  // forms.
  auto* code = new CCodeEditView(doc);
  tabs_[2]->addTab(code, Str(81));
  views.Register(ViewRole::CodeView, code);
  auto* option0 = new COPTION0FormView(doc);
  tabs_[2]->addTab(option0, Str(82));
  views.Register(ViewRole::CodeOptionForm, option0);
  auto* option1 = new COPTION1FormView(doc);
  tabs_[2]->addTab(option1, Str(83));
  views.Register(ViewRole::ProtectionForm, option1);
  auto* customer = new CCustomerFormView(doc, app_.prompt());
  tabs_[2]->addTab(customer, Str(84));
  views.Register(ViewRole::CustomerForm, customer);
  auto* erase = new CPageFormView(doc);
  tabs_[2]->addTab(erase, Str(85));
  views.Register(ViewRole::ErasePageForm, erase);
  auto* burn = new CPageFormView(doc);
  tabs_[2]->addTab(burn, Str(86));
  views.Register(ViewRole::BurnPageForm, burn);
  erase->SetMode(CPageFormView::kErasePages);
  burn->SetMode(CPageFormView::kBurnPages);
  tabs_[2]->setCurrentIndex(0);

  connect(work, &CWorkFormView::rowClicked, this, [this](unsigned task) {
    if (static_cast<int>(task) < tabs_[3]->count())
      tabs_[3]->setCurrentIndex(static_cast<int>(task));
  });

  // While a task runs, nothing it programs from may change under it: a new
  // model, protocol or voltage failed every running row.
  connect(work, &CWorkFormView::batchRunning, this,
          [settings = QPointer<CSetFormView>(settings),
           forms = std::vector<QPointer<QWidget>>{option0, option1, customer, erase, burn}](
              bool running) {
            if (settings) settings->SetBatchRunning(running);
            for (const QPointer<QWidget>& form : forms)
              if (form) form->setEnabled(!running);
          });

  // Operator mode: the model and how it is programmed, what goes into the
  // option area and the pages, the record and log settings and the ports
  // need the administrator. Opening files, starting and stopping do not.
  lock_ = new StationLock(app_.profile(), app_.LangId(), this);
  for (QWidget* w : std::initializer_list<QWidget*>{
           settings->ModelList(), settings->VoltageList(), settings->ProtocolList(),
           settings->Box(set_form::kIdOption), settings->Box(set_form::kIdVerify),
           settings->Button(set_form::kIdDefaults), settings->Button(set_form::kIdRecordFile),
           settings->Button(set_form::kIdLogFolder), settings->Button(set_form::kIdRecordClear),
           settings->Button(set_form::kIdLogClear), option0, option1, customer, erase, burn})
    lock_->Guard(w);
  for (unsigned i = 0; i < work->TaskCount(); ++i) lock_->Guard(work->Task(i)->PortList());
  // The status bar says who the station is open to; the opening runs out
  // on its own, so the pane looks again now and then.
  lockPane_ = new QLabel;
  lockPane_->setObjectName(QStringLiteral("LockPane"));
  statusBar()->addPermanentWidget(lockPane_);
  auto showLock = [this] {
    const bool open = lock_->Open();
    lockPane_->setText(
        !lock_->HasPassword() ? QString()
        : open ? QString::fromUtf8(ByLang(app_.LangId(), "管理员", "Administrator"))
               : QString::fromUtf8(ByLang(app_.LangId(), "操作员模式", "Operator mode")));
    if (QAction* a = Command(kCmdLock)) a->setEnabled(lock_->HasPassword() && open);
  };
  connect(lock_, &StationLock::lockChanged, this, showLock);
  auto* lockLook = new QTimer(this);
  connect(lockLook, &QTimer::timeout, this, showLock);
  lockLook->start(10000);
  showLock();

  // Group 3: one log per task.
  for (unsigned i = 0; i < app_.TaskCount(); ++i) {
    auto* log = new CLogEditView;
    tabs_[3]->addTab(log, QString::asprintf("LOG%u", i));
    views.RegisterLogView(i, log);
  }

  // The socket view takes the whole client when chosen; the rows stay
  // where they are, behind it, and do the work.
  auto* sockets = new SocketView(*work, app_.profile(), app_.LangId());
  // That the bell stands in for the tones is the station's, not a task's:
  // the status bar says it, and the program's error output (the session's
  // journal) keeps it.
  sockets->soundNote = [this](const QString& text) {
    messagePane_->setText(text);
    std::fprintf(stderr, "qzisp: %s\n", qPrintable(text));
  };
  socketView_ = sockets;
  stack_ = new QStackedWidget;
  stack_->addWidget(columns_);
  stack_->addWidget(socketView_);
  setCentralWidget(stack_);
  if (app_.profile().GetInt(kWindowSection, kViewKey, 0) != 0) {
    stack_->setCurrentWidget(socketView_);
    commands_[kCmdSocketView]->setChecked(true);
  }
  columns_->installEventFilter(this);
  clientCreated_ = true;
  ApplyResizeRule(columns_->width(), columns_->height());

  // Every view exists now: the settings form loads the model and refreshes
  // the others.
  settings->InitialUpdate();
  // Then the forms show the series as it stands, not the profile's copy of
  // it that the model's load has just put in the document (a reading begun
  // before would be overwritten by it); a store that cannot be read says so
  // at the first chip.
  work->ShowSeries();
}

void CMainFrame::CreateAccelerators() {
  auto shortcut = [this](const QKeySequence& keys, auto handler) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, handler);
  };
  // Enter and Space start "Download All" from anywhere in the window unless
  // the focused control uses the key itself (see eventFilter).
  qApp->installEventFilter(this);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OnFileOpen(); });
  shortcut(QKeySequence(Qt::Key_F6), [this] { SwitchPane(1); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), [this] { SwitchPane(-1); });
}

void CMainFrame::ApplyResizeRule(int cx, int cy) {
  if (!clientCreated_) return;
  // A tab group needs its page's size plus its own frame and bar; a
  // scrolling page also room for a bar.
  auto framing = [](QTabWidget* tabs) {
    // Measured once the group has been laid out; an estimate before.
    const QWidget* page = tabs->currentWidget();
    if (tabs->isVisible() && page->height() > 0 && page->height() < tabs->height())
      return tabs->size() - page->size();
    const int frame = 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4;
    return QSize(frame, tabs->tabBar()->sizeHint().height() + frame);
  };
  PaneNeeds needs;
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (auto* settings = qobject_cast<QScrollArea*>(tabs_[0]->currentWidget());
      settings && settings->widget()) {
    // Sizes before the style has polished the controls are too small.
    settings->widget()->ensurePolished();
    const QSize hint = settings->widget()->sizeHint();
    needs.leftWidth = hint.width() + bar + framing(tabs_[0]).width();
    needs.settingsHeight = hint.height() + framing(tabs_[0]).height();
  }
  if (auto* work = qobject_cast<QScrollArea*>(tabs_[1]->currentWidget()); work && work->widget()) {
    work->widget()->ensurePolished();
    const QSize page = work->widget()->size();
    needs.leftWidth = std::max(needs.leftWidth, page.width() + bar + framing(tabs_[1]).width());
    needs.workHeight = page.height() + framing(tabs_[1]).height();
  }
  // The handles' pixels come off first, or the splitters would scale the
  // fitted sizes down again.
  cx -= columns_->handleWidth();
  cy -= left_->handleWidth();
  const PaneSizes s = FitPanes(ComputePaneSizes(cx, cy), cx, cy, needs);
  columns_->setSizes({s.columns[0], s.columns[1]});
  left_->setSizes({s.leftRows[0], s.leftRows[1]});
  right_->setSizes({s.rightRows[0], s.rightRows[1]});
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (fittedShown_) return;
  fittedShown_ = true;
  // Controls take their final sizes only once shown (fonts, style): the
  // panes are fitted to them again on the first turn of the event loop.
  QTimer::singleShot(0, this, [this] { ApplyResizeRule(columns_->width(), columns_->height()); });
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    const bool startKey = k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    auto* target = qobject_cast<QWidget*>(watched);
    if (startKey && mods == Qt::NoModifier && target && target->window() == this) {
      QWidget* focus = QApplication::focusWidget();
      if (focus && focus->window() != this) return QMainWindow::eventFilter(watched, event);
      if (!UsesKey(focus, k)) {
        if (!key->isAutoRepeat()) OnDownloadAll();
        return true;
      }
    }
  }
  if (watched == columns_ && event->type() == QEvent::Resize) {
    const QSize size = static_cast<QResizeEvent*>(event)->size();
    ApplyResizeRule(size.width(), size.height());
  }
  return QMainWindow::eventFilter(watched, event);
}

QAction* CMainFrame::Command(int id) const {
  const auto it = commands_.find(id);
  return it == commands_.end() ? nullptr : it->second;
}

QString CMainFrame::PaneText(int pane) const {
  const auto it = panes_.find(pane);
  return it == panes_.end() ? QString() : it->second->text();
}

void CMainFrame::SetPaneText(int pane, const QString& text) {
  const auto it = panes_.find(pane);
  if (it != panes_.end()) it->second->setText(text);
}

void CMainFrame::ShowModel() {
  const CQZISPDoc& doc = app_.Doc();
  SetPaneText(kPaneModel, QString::fromStdString(doc.ModelName));
  SetPaneText(kPaneRomSize, QString::asprintf("%uK", doc.RomSize / 1024));
}

void CMainFrame::RequestRestart() {
  restart_ = true;
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool CMainFrame::MayRestart() {
  CWorkFormView* work = app_.Views().WorkPanel();
  if (!work || !work->AnyBusy()) return true;
  // A restart ends every chip in the middle of its cycle: the operator
  // decides before anything is stored, and is not asked a second time when
  // the window then closes.
  if (!app_.prompt().AskYesNo(ByLang(app_.LangId(), "任务正在运行, 停止全部任务并重新启动程序吗?",
                                     "Tasks are running. Stop them all and restart the program?")))
    return false;
  restartConfirmed_ = true;
  return true;
}

void CMainFrame::OnCreateMaxWork() {
  if (!MayRestart()) return;
  if (const std::optional<unsigned> count = app_.hooks().askTaskCount(app_.LangId(), this))
    if (!app_.profile().WriteInt("Settings", "MAX_WORK", *count)) {
      // A restart would only come back as it is.
      app_.prompt().Message(ProfileWriteFailure(app_.profile(), app_.LangId()));
      return;
    }
  // Cancel restarts too: the panel is rebuilt only at start-up either way.
  RequestRestart();
}

void CMainFrame::OnLanguage(std::uint16_t langId) {
  if (!MayRestart()) return;
  if (!app_.profile().WriteInt("Settings", "LANGID", langId)) {
    app_.prompt().Message(ProfileWriteFailure(app_.profile(), app_.LangId()));
    return;
  }
  RequestRestart();
}

void CMainFrame::OnHelp() {
  // The operator's guide in the interface's language.
  const std::string path =
      ProgramDir() + (app_.LangId() == kLangChinese ? "DOC/help-zh.pdf" : "DOC/help-en.pdf");
  // Without a PDF viewer the desktop opens nothing and says nothing.
  if (!app_.hooks().openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
    app_.prompt().Message(ByLang(app_.LangId(), "没有可打开PDF文件的程序, 帮助文件在: ",
                                 "No program to show PDF files was found. The help is in: ") +
                          path);
}

void CMainFrame::OnAbout() {
  CAboutDlg dlg(app_.LangId(), app_.Title(), this);
  dlg.exec();
}

void CMainFrame::OnFileOpen() {
  const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                    QStringLiteral("CodeFiles (*.bin *.hex)"));
  if (!path.isEmpty()) app_.Doc().OpenImageFile(path.toStdString());
}

void CMainFrame::OnDownloadAll() {
  if (CWorkFormView* work = app_.Views().WorkPanel()) work->DownloadAll();
}

void CMainFrame::SwitchPane(int step) {
  const int count = static_cast<int>(tabs_.size());
  int current = -1;
  for (int i = 0; i < count; ++i)
    if (tabs_[static_cast<size_t>(i)]->isAncestorOf(focusWidget())) current = i;
  const int next = ((current < 0 ? (step > 0 ? -1 : 0) : current) + step + count) % count;
  if (QWidget* w = tabs_[static_cast<size_t>(next)]->currentWidget())
    w->setFocus(Qt::ShortcutFocusReason);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  CWorkFormView* work = app_.Views().WorkPanel();
  // Closing (or restarting) stops every chip in the middle of its cycle.
  if (work && work->AnyBusy() && !restarted_ && !(restart_ && restartConfirmed_) &&
      !app_.prompt().AskYesNo(ByLang(app_.LangId(), "任务正在运行, 停止全部任务并关闭吗?",
                                     "Tasks are running. Stop them all and close?"))) {
    restart_ = false;
    event->ignore();
    return;
  }
  RememberPlacement();
  // No worker may outlive the widgets it reports to.
  if (work) work->StopAllTasks();
  if (restart_ && !restarted_) {
    restarted_ = true;
    app_.hooks().restart();
  }
  QMainWindow::closeEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only the first file counts; the others are ignored.
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  app_.Doc().OpenImageFile(urls.front().toLocalFile().toStdString());
}

}  // namespace qzisp::gui
