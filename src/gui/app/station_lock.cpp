/*
 * Keeps the administrator password as a libsodium hash in the profile and gates guarded widgets
 * through an application-wide event filter. A press, key or wheel on a guarded widget while closed
 * calls Unlock, which asks through askPassword and, on a match, opens the station until
 * openUntil_. A successful Unlock, Lock and a stored SetPassword announce the state through
 * lockChanged.
 */
#include "gui/app/station_lock.h"

#include <QApplication>
#include <QEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>

#include <sodium.h>

#include "core/common/profile.h"
#include "core/common/string_table.h"

namespace qzisp::gui {

std::optional<std::string> HashAdminPassword(const std::string& password) {
  // sodium_init may be called on every use: it returns 1 once the library is already set up, and
  // only a negative value means failure.
  if (sodium_init() < 0) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;  // out of memory
  return std::string(out);
}

bool AdminPasswordMatches(const std::string& stored, const std::string& password) {
  // An empty stored text means no password. One that fills the whole buffer would leave no room
  // for the terminator, so neither can match.
  if (sodium_init() < 0 || stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  // The library reads a terminated string of at most STRBYTES.
  char hash[crypto_pwhash_STRBYTES] = {};
  // The zeroed buffer supplies the terminator, because copy writes none.
  stored.copy(hash, stored.size());
  return crypto_pwhash_str_verify(hash, password.data(), password.size()) == 0;
}

StationLock::StationLock(Profile& profile, std::uint16_t langId, QObject* parent)
    : QObject(parent), profile_(profile), langId_(langId) {
  askPassword = [](const QString& title) -> std::optional<std::string> {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), title, title,
                                               QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
  };
  tell = [](const QString& text) {
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("QZ-ISP"), text);
  };
  // Filtering at the application sees every widget's input before the widget does, so guarded
  // controls are blocked without changing them.
  qApp->installEventFilter(this);
}

StationLock::~StationLock() {
  // The application object may already be gone when this lock outlives it.
  if (qApp) qApp->removeEventFilter(this);
}

QString StationLock::Text(const char* zh, const char* en) const {
  return QString::fromUtf8(ByLang(langId_, zh, en));
}

void StationLock::Guard(QWidget* widget) {
  if (widget) guarded_.emplace_back(widget);
}

bool StationLock::HasPassword() const {
  return !profile_.GetString("Settings", kAdminPasswordKey, "").empty();
}

bool StationLock::Open() const {
  if (!HasPassword()) return true;
  // An unset openUntil_ (never opened, or after Lock) or a passed deadline keeps the station
  // closed.
  return openUntil_ && std::chrono::steady_clock::now() < *openUntil_;
}

bool StationLock::Unlock() {
  if (Open()) return true;
  // Guards against re-entry while the password dialog's own event loop runs; a second request
  // simply fails.
  if (asking_) return false;
  asking_ = true;
  const std::optional<std::string> answer =
      askPassword(Text("管理员密码", "Administrator password"));
  asking_ = false;
  if (!answer) return false;
  // The stored hash is read again on each attempt, so a password just set by SetPassword applies
  // at once.
  if (!AdminPasswordMatches(profile_.GetString("Settings", kAdminPasswordKey, ""), *answer)) {
    tell(Text("管理员密码不正确.", "The administrator password is wrong."));
    return false;
  }
  openUntil_ = std::chrono::steady_clock::now() + kUnlockedFor;
  emit lockChanged(true);
  return true;
}

void StationLock::Lock() {
  openUntil_.reset();
  emit lockChanged(Open());
}

bool StationLock::SetPassword(const std::string& password) {
  // Unlock returns at once when the station is open, so the current password is asked for only
  // while it is closed.
  if (HasPassword() && !Unlock()) return false;
  std::string stored;
  if (!password.empty()) {
    const std::optional<std::string> hash = HashAdminPassword(password);
    if (!hash) {
      tell(Text("无法生成密码散列.", "The password hash could not be made."));
      return false;
    }
    stored = *hash;
  }
  // An empty stored text removes operator mode, since HasPassword only checks for a non-empty
  // value.
  if (!profile_.WriteString("Settings", kAdminPasswordKey, stored)) {
    tell(Text("无法保存管理员密码: ", "Cannot store the administrator password: ") +
         QString::fromStdString(profile_.Path()));
    return false;
  }
  // Whoever set it may go on; the next Lock closes the station.
  openUntil_ = std::chrono::steady_clock::now() + kUnlockedFor;
  emit lockChanged(true);
  return true;
}

bool StationLock::IsGuarded(const QObject* object) const {
  const auto* w = qobject_cast<const QWidget*>(object);
  if (!w) return false;
  // A QPointer turns null when its widget is destroyed, so dead entries are skipped rather than
  // followed.
  for (const QPointer<QWidget>& g : guarded_)
    if (g && (g == w || g->isAncestorOf(w))) return true;
  return false;
}

bool StationLock::eventFilter(QObject* watched, QEvent* event) {
  // Only input that would act on a control is filtered; paint, focus and release events always
  // pass.
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
      break;
    default:
      return false;
  }
  if (!IsGuarded(watched) || Open()) return false;
  // The input that asked is used up either way: a click that opened the
  // station does not also pick an item.
  Unlock();
  return true;
}

}  // namespace qzisp::gui
