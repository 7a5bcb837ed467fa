#pragma once
// StationLock: operator mode. Once an administrator password is set (kept
// in the profile as an Argon2id hash, "AdminPassword" in [Settings], never
// as text), the controls that decide what a chip gets are locked: a click or
// a key on one of them asks for the password first. The right password
// opens them for kUnlockedFor, or until "Lock" is chosen; a wrong one, or
// Cancel, leaves them as they were and the input goes nowhere.
//
// What stays open to an operator: opening projects and image files, starting
// and stopping, the logs and the totals. The command line is not affected.
//
// UI thread only.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qzisp {
class Profile;
}

namespace qzisp::gui {

// Argon2id (libsodium's crypto_pwhash_str at its interactive limits):
// the stored text, or nullopt when the hash could not be made.
std::optional<std::string> HashAdminPassword(const std::string& password);
bool AdminPasswordMatches(const std::string& stored, const std::string& password);

inline constexpr const char* kAdminPasswordKey = "AdminPassword";

class StationLock : public QObject {
  Q_OBJECT

 public:
  StationLock(Profile& profile, std::uint16_t langId, QObject* parent = nullptr);
  ~StationLock() override;

  // A control (with everything in it) that needs the administrator.
  void Guard(QWidget* widget);
  const std::vector<QPointer<QWidget>>& Guarded() const { return guarded_; }

  // A password is set: the station is in operator mode.
  bool HasPassword() const;
  // Guarded controls take input now (no password set, or opened).
  bool Open() const;
  // Asks for the password (askPassword) unless open; true when open after.
  bool Unlock();
  // Closes the guarded controls again (until the next Unlock).
  void Lock();
  // Sets a new password (an empty one removes it: no operator mode). Where
  // one is set already, the station must be open. false, with a message,
  // when it could not be stored.
  bool SetPassword(const std::string& password);

  static constexpr std::chrono::minutes kUnlockedFor{15};

  // The password entry; nullopt is Cancel. A dialog unless replaced (tests).
  std::function<std::optional<std::string>(const QString& title)> askPassword;
  // Messages (a wrong password, a store that failed); a message box unless
  // replaced.
  std::function<void(const QString&)> tell;

 signals:
  void lockChanged(bool open);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsGuarded(const QObject* object) const;
  QString Text(const char* zh, const char* en) const;

  Profile& profile_;
  std::uint16_t langId_;
  std::vector<QPointer<QWidget>> guarded_;
  std::optional<std::chrono::steady_clock::time_point> openUntil_;
  bool asking_ = false;
};

}  // namespace qzisp::gui
