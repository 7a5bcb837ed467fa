#pragma once
// CQZISPApp: the application object. It reads the start-up settings from the
// profile, sets the user-interface language, starts the update reminder,
// creates the one document and the main window, and keeps the view registry
// through which every part finds the other views.
//
// UI thread only, except where a member says otherwise. The QApplication
// must exist before and outlive this object.
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/profile.h"
#include "gui/app/gui_prompt.h"
#include "gui/app/view_events.h"
#include "gui/app/view_registry.h"

class QTranslator;
class QWidget;

namespace qzisp {
class CQZISPDoc;
}

namespace qzisp::gui {

class CMainFrame;
class UpdateReminder;
class ReminderUi;
class SimulatedChips;

// What the program does to the world outside its windows; tests replace
// these so that nothing restarts, opens a browser or waits for a person.
struct AppHooks {
  // Starts a new instance of the program (language or task-count change).
  std::function<void()> restart;
  // Hands a document or web address to the desktop; false when nothing
  // there can open it.
  std::function<bool(const QUrl&)> openUrl;
  // The task-count dialog: the value on OK, nullopt on Cancel.
  std::function<std::optional<unsigned>(std::uint32_t langId, QWidget* parent)> askTaskCount;
  // Where the document's and the panels' messages and questions go; null
  // for the Qt dialogs.
  Prompt* prompt = nullptr;

  static AppHooks Defaults();
};

// Starts a new instance of this program with this one's arguments, in the
// environment of the moment; false when it could not be started.
bool StartNewInstance();

inline constexpr std::uint16_t kProfileTaskCountDefault = 1;

// "MAX_WORK" as the task count: above 40, compared as the unsigned 32-bit
// profile value (so a negative number too), gives 40.
unsigned TaskCountFromProfile(std::int64_t maxWork);

// "WndTxt" V "Version" from Dll/set.dll; "QZ-ISP" when the file names no
// product.
QString ProgramTitle(const std::string& programDir);

class CQZISPApp {
 public:
  explicit CQZISPApp(AppHooks hooks = AppHooks::Defaults());
  ~CQZISPApp();
  CQZISPApp(const CQZISPApp&) = delete;
  CQZISPApp& operator=(const CQZISPApp&) = delete;

  // The start-up sequence. startReminder false leaves the update reminder
  // out (tests). false when the main window could not be made.
  bool InitInstance(bool startReminder = true);
  // Before InitInstance: start this many simulated chips, of the model in
  // force, once the document is set up, and list them as ports. The profile
  // should be a throw-away copy (ThrowAwayProfile).
  void SetSimulatedChips(int count) { simCount_ = count; }
  SimulatedChips* Simulator() const { return sim_.get(); }
  // Stops the update reminder, serving its last dialogs until it has ended.
  void ExitInstance();

  static CQZISPApp* Instance() { return instance_; }

  Profile& profile() { return profile_; }
  CQZISPDoc& Doc() { return *doc_; }
  Prompt& prompt() { return hooks_.prompt ? *hooks_.prompt : guiPrompt_; }
  ViewRegistry& Views() { return views_; }
  const AppHooks& hooks() const { return hooks_; }
  CMainFrame* MainFrame() const { return frame_.get(); }

  unsigned TaskCount() const { return taskCount_; }
  std::uint16_t LangId() const { return langId_; }
  const QString& Title() const { return title_; }
  // Whether Qt's own texts (standard buttons, file dialogs, context menus)
  // are translated: Chinese with Qt's translations installed.
  bool QtTranslated() const { return qtTranslator_ != nullptr; }

 private:
  void InstallQtTranslation();

  static CQZISPApp* instance_;

  AppHooks hooks_;
  Profile profile_;
  unsigned taskCount_ = kProfileTaskCountDefault;
  std::uint16_t langId_ = 2052;
  QString title_;
  ViewRegistry views_;
  GuiPrompt guiPrompt_;
  ViewEvents events_;
  std::unique_ptr<CQZISPDoc> doc_;
  std::unique_ptr<ReminderUi> reminderUi_;
  std::unique_ptr<UpdateReminder> reminder_;
  int simCount_ = 0;
  // Outlives the main window: the tasks stop before their chips go.
  std::unique_ptr<SimulatedChips> sim_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<QTranslator> qtTranslator_;
};

}  // namespace qzisp::gui
