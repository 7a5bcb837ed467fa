#pragma once
// The update reminder: at most once every "CheckDays" days it fetches the
// maker's version page, and when the published version is newer than the
// installed one it offers the download page. It is off unless Dll/set.dll
// says CheckVersion=1 under [Settings], and it reads its addresses only from
// that file.
//
// Threads: UpdateReminder runs one check on a std::thread of its own. Its
// questions go through UpdateReminderUi, whose implementation shows them on
// the UI thread; Cancel() makes a running fetch give up and stops further
// questions (at shutdown).
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace qzisp {
class Profile;
}

namespace qzisp::gui {

class UpdateReminderUi {
 public:
  virtual ~UpdateReminderUi() = default;
  // nullopt when the question could not be asked (the program is closing).
  virtual std::optional<bool> AskYesNo(const std::string& text) = 0;
  virtual void Message(const std::string& text) = 0;
  virtual void OpenUrl(const std::string& url) = 0;
};

struct VersionFetch {
  std::string version;  // empty: nothing to offer
  bool failed = false;  // the address could not be read: "OpenURL失败"
};

// The version number after the first key in the page: the digits and dots
// that begin the ten characters after it ("2.0.9.0" from "V2.0.9.0 (r"),
// without a trailing dot. Empty when the key is absent or no digit follows.
std::string ExtractVersion(const std::string& page, const std::string& key);

// Compares dotted version numbers part by part as numbers, a missing part
// counting as 0 ("1.0" == "1.0.0", "2.0.10" > "2.0.9"): <0, 0 or >0.
int CompareVersions(const std::string& a, const std::string& b);

// GET url over HTTP(S) with a short connect time-out. A host that cannot be
// resolved counts as "no connection" (empty, no failure); cancel aborts.
VersionFetch FetchOfficialVersion(const std::string& url, const std::string& key,
                                  const std::atomic<bool>* cancel = nullptr);

// Whole days from the date lastTime ("%Y/%m/%d", local midnight) to now;
// nullopt when lastTime is not a date.
std::optional<std::int64_t> ElapsedWholeDays(const std::string& lastTime, std::time_t now);

// The check is due unless checkDays exceeds the whole days elapsed. A date
// that cannot be read, or one in the future (a clock set wrong once), makes
// it due rather than silencing the reminder for good.
bool CheckIsDue(const std::string& lastTime, std::int64_t checkDays, std::time_t now);

using VersionFetcher = std::function<VersionFetch(const std::string& url, const std::string& key)>;

// One check, start to end, on the calling thread.
void RunUpdateCheck(const std::string& programDir, Profile& profile, UpdateReminderUi& ui,
                    std::time_t now, const VersionFetcher& fetch);

class UpdateReminder {
 public:
  UpdateReminder(std::string programDir, Profile& profile, UpdateReminderUi& ui)
      : programDir_(std::move(programDir)), profile_(profile), ui_(ui) {}
  ~UpdateReminder();
  UpdateReminder(const UpdateReminder&) = delete;
  UpdateReminder& operator=(const UpdateReminder&) = delete;

  void Start();
  void Cancel() { cancel_ = true; }
  bool Finished() const { return finished_; }
  // Waits for the thread; the UI thread must keep serving the reminder's
  // dialogs meanwhile (or have cancelled it).
  void Join();

 private:
  std::string programDir_;
  Profile& profile_;
  UpdateReminderUi& ui_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{true};
  std::thread thread_;
};

}  // namespace qzisp::gui
