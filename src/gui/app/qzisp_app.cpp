#include "gui/app/qzisp_app.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTranslator>

#include <chrono>
#include <thread>

#include "core/common/paths.h"
#include "core/common/string_table.h"
#include "core/device/device_record.h"
#include "core/device/ini_file.h"
#include "core/image/qzisp_doc.h"
#include "gui/app/main_frame.h"
#include "gui/app/simulated_chips.h"
#include "gui/app/ui_thread.h"
#include "gui/app/update_reminder.h"
#include "gui/work/max_work_dlg.h"
#include "gui/work/work_form_view.h"

namespace qzisp::gui {

// The reminder's dialogs, shown on the UI thread. Once the program is
// closing (the reminder cancelled) nothing more is shown.
class ReminderUi : public UpdateReminderUi {
 public:
  explicit ReminderUi(CQZISPApp& app) : app_(app) {}

  // UI thread; so is every read of the flag.
  void SetClosing() { closing_ = true; }

  std::optional<bool> AskYesNo(const std::string& text) override {
    std::optional<bool> answer;
    RunOnUiThread([&] {
      if (closing_) return;
      answer = QMessageBox::question(nullptr, app_.Title(), QString::fromStdString(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    return answer;
  }
  void Message(const std::string& text) override {
    RunOnUiThread([&] {
      if (!closing_) QMessageBox::information(nullptr, app_.Title(), QString::fromStdString(text));
    });
  }
  void OpenUrl(const std::string& url) override {
    RunOnUiThread([&] {
      if (!closing_) app_.hooks().openUrl(QUrl(QString::fromStdString(url)));
    });
  }

 private:
  CQZISPApp& app_;
  bool closing_ = false;
};

CQZISPApp* CQZISPApp::instance_ = nullptr;

AppHooks AppHooks::Defaults() {
  AppHooks h;
  h.restart = [] { StartNewInstance(); };
  h.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  h.askTaskCount = [](std::uint32_t langId, QWidget* parent) {
    // The dialog starts at the count in force.
    const CQZISPApp* app = CQZISPApp::Instance();
    return CMaxWorkDLg::Ask(langId, parent, app ? app->TaskCount() : 1);
  };
  return h;
}

bool StartNewInstance() {
  return QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                 QCoreApplication::arguments().mid(1));
}

unsigned TaskCountFromProfile(std::int64_t maxWork) {
  const auto v = static_cast<std::uint32_t>(maxWork);
  return v > kMaxTasks ? kMaxTasks : v;
}

QString ProgramTitle(const std::string& programDir) {
  const CIniFile set(programDir + "Dll/set.dll");
  const std::string product = set.GetString("Settings", "WndTxt", "", 259);
  const std::string version = set.GetString("Settings", "Version", "", 259);
  if (product.empty()) return QStringLiteral("QZ-ISP");
  return QString::fromStdString(product + " V" + version);
}

CQZISPApp::CQZISPApp(AppHooks hooks) : hooks_(std::move(hooks)), events_(views_) {
  instance_ = this;
}

void CQZISPApp::InstallQtTranslation() {
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  qtTranslator_.reset();
  if (langId_ != kLangChinese) return;
  auto translator = std::make_unique<QTranslator>();
  // Without the translations (not installed) Qt's texts stay English.
  if (translator->load(QStringLiteral("qtbase_zh_CN"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator.get()))
    qtTranslator_ = std::move(translator);
}

CQZISPApp::~CQZISPApp() {
  ExitInstance();
  frame_.reset();
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  if (instance_ == this) instance_ = nullptr;
}

bool CQZISPApp::InitInstance(bool startReminder) {
  taskCount_ =
      TaskCountFromProfile(profile_.GetInt("Settings", "MAX_WORK", kProfileTaskCountDefault));
  langId_ = static_cast<std::uint16_t>(profile_.GetInt("Settings", "LANGID", LangIdFromLocale()));
  SetStringLanguage(LanguageFromLangId(langId_));
  InstallQtTranslation();

  const std::string programDir = ProgramDir();
  title_ = ProgramTitle(programDir);
  guiPrompt_.SetTitle(title_);
  guiPrompt_.SetLangId(langId_);

  if (startReminder) {
    reminderUi_ = std::make_unique<ReminderUi>(*this);
    reminder_ = std::make_unique<UpdateReminder>(programDir, profile_, *reminderUi_);
    reminder_->Start();
  }

  doc_ = std::make_unique<CQZISPDoc>();
  doc_->LangId = langId_;
  doc_->SetPrompt(&prompt());
  doc_->SetEvents(&events_);
  frame_ = std::make_unique<CMainFrame>(*this);
  guiPrompt_.SetParent(frame_.get());
  frame_->ShowModel();
  events_.Refresh();

  // The settings form has loaded the model: simulated chips of that model
  // and generation, listed before the first scan finds them.
  if (simCount_ > 0) {
    sim_ = std::make_unique<SimulatedChips>();
    std::string error;
    if (!sim_->Start(simCount_, *doc_, profile_, taskCount_, error)) prompt().Message(error);
  }
  // The first adapter scan, then one after every burst of device changes.
  if (CWorkFormView* work = views_.WorkPanel()) {
    work->Rescan();
    work->WatchDevices();
  }
  return true;
}

void CQZISPApp::ExitInstance() {
  if (!reminder_) return;
  reminderUi_->SetClosing();
  reminder_->Cancel();
  // The reminder may be waiting for the UI thread to show a dialog; keep
  // serving events until it has seen the cancel and ended.
  while (!reminder_->Finished()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reminder_->Join();
  reminder_.reset();
  reminderUi_.reset();
}

}  // namespace qzisp::gui
