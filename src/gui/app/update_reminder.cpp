#include "gui/app/update_reminder.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <cctype>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/common/format.h"
#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/common/time_format.h"
#include "core/device/ini_file.h"

namespace qzisp::gui {
namespace {

constexpr const char* kDefaultLastTime = "2017/3/6";
constexpr std::size_t kVersionLength = 10;
constexpr std::size_t kSetDllValueLength = 259;
// A version page is small; anything beyond this is not read into memory.
constexpr std::size_t kPageLimit = 1u << 20;
constexpr long kConnectTimeoutMs = 5000;
constexpr long kTransferTimeoutMs = 20000;

struct Transfer {
  std::string page;
  const std::atomic<bool>* cancel;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->page.size() < kPageLimit) t->page.append(data, std::min(n, kPageLimit - t->page.size()));
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && *t->cancel ? 1 : 0;
}

// libcurl is loaded when a check is due, not linked: the reminder is off by
// default, and a station without the library (it is only recommended) still
// runs the program; the check then fails as an unreadable address does.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
};

template <typename F>
bool Symbol(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

// Loaded once and kept for the life of the process (curl's global state
// must not be unloaded under it); nullptr when libcurl is not installed.
const Curl* LoadCurl() {
  static const Curl* const loaded = []() -> const Curl* {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Curl c{};
    if (!Symbol(lib, "curl_global_init", c.global_init) ||
        !Symbol(lib, "curl_easy_init", c.easy_init) ||
        !Symbol(lib, "curl_easy_setopt", c.easy_setopt) ||
        !Symbol(lib, "curl_easy_perform", c.easy_perform) ||
        !Symbol(lib, "curl_easy_getinfo", c.easy_getinfo) ||
        !Symbol(lib, "curl_easy_cleanup", c.easy_cleanup))
      return nullptr;
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &c;
  }();
  return loaded;
}

}  // namespace

std::string ExtractVersion(const std::string& page, const std::string& key) {
  const size_t at = page.find(key);
  if (at == std::string::npos) return {};
  const std::string tail = page.substr(at + key.size(), kVersionLength);
  size_t end = 0;
  while (end < tail.size() &&
         (std::isdigit(static_cast<unsigned char>(tail[end])) || tail[end] == '.'))
    ++end;
  while (end > 0 && tail[end - 1] == '.') --end;
  if (end == 0 || !std::isdigit(static_cast<unsigned char>(tail[0]))) return {};
  return tail.substr(0, end);
}

int CompareVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  // A part is read as a number, leading zeros ignored, so any length compares.
  auto part = [](const std::string& v, size_t& pos) {
    while (pos < v.size() && v[pos] == '0') ++pos;
    const size_t start = pos;
    while (pos < v.size() && std::isdigit(static_cast<unsigned char>(v[pos]))) ++pos;
    std::string digits = v.substr(start, pos - start);
    while (pos < v.size() && !std::isdigit(static_cast<unsigned char>(v[pos]))) ++pos;
    return digits;
  };
  while (i < a.size() || j < b.size()) {
    const std::string x = part(a, i), y = part(b, j);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

VersionFetch FetchOfficialVersion(const std::string& url, const std::string& key,
                                  const std::atomic<bool>* cancel) {
  VersionFetch result;
  const Curl* lib = LoadCurl();
  CURL* curl = lib ? lib->easy_init() : nullptr;
  if (!curl) {
    result.failed = true;
    return result;
  }
  Transfer transfer{{}, cancel};
  lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // signals would hit other threads
  lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  lib->easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = lib->easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  lib->easy_cleanup(curl);

  switch (rc) {
    case CURLE_OK:
      // No status at all: nothing read, nothing offered.
      if (status != 0) result.version = ExtractVersion(transfer.page, key);
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_ABORTED_BY_CALLBACK:
      break;
    default:
      result.failed = true;
      break;
  }
  return result;
}

std::optional<std::int64_t> ElapsedWholeDays(const std::string& lastTime, std::time_t now) {
  int y = 0, m = 0, d = 0, used = 0;
  if (std::sscanf(lastTime.c_str(), "%d/%d/%d%n", &y, &m, &d, &used) != 3 ||
      static_cast<size_t>(used) != lastTime.size())
    return std::nullopt;
  if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_isdst = -1;
  const std::time_t last = std::mktime(&tm);
  // mktime rolls 2023/2/31 over into March; such a text is not a date.
  if (last == static_cast<std::time_t>(-1) || tm.tm_mday != d || tm.tm_mon != m - 1)
    return std::nullopt;
  const auto seconds = static_cast<std::int64_t>(std::llround(std::difftime(now, last)));
  return seconds / 86400;
}

bool CheckIsDue(const std::string& lastTime, std::int64_t checkDays, std::time_t now) {
  const std::optional<std::int64_t> elapsed = ElapsedWholeDays(lastTime, now);
  // A text that is no date says nothing about the last check: check rather
  // than stay silent for ever. A date ahead of the clock counts as negative
  // days, fewer than any interval, so no check until the clock passes it.
  if (!elapsed) return true;
  return checkDays <= *elapsed;
}

void RunUpdateCheck(const std::string& programDir, Profile& profile, UpdateReminderUi& ui,
                    std::time_t now, const VersionFetcher& fetch) {
  const CIniFile set(programDir + "Dll/set.dll");
  if (set.GetInt("Settings", "CheckVersion", 0) == 0) return;

  const std::string lastTime = profile.GetString("Settings", "LastTime", kDefaultLastTime);
  const std::int64_t checkDays = profile.GetInt("Settings", "CheckDays", 1);
  if (!CheckIsDue(lastTime, checkDays, now)) return;

  const std::string title = set.GetString("Settings", "WndTxt", "", kSetDllValueLength);
  const std::string url = set.GetString("Settings", "CK_URL", "", kSetDllValueLength);
  const std::string installed = set.GetString("Settings", "Version", "", kSetDllValueLength);
  const std::string key = title + " V";

  const VersionFetch fetched = fetch(url, key);
  // Unstored, the next start checks again: said once, the check goes on.
  if (!profile.WriteString("Settings", "LastTime", FormatLocalTime(now, "%Y/%m/%d")))
    ui.Message(ProfileWriteFailure(profile, kLangChinese));
  if (fetched.failed) {
    ui.Message("OpenURL失败");
    return;
  }
  // Only a newer version is offered; an older or equal one (however it is
  // written) is not an update.
  if (fetched.version.empty() || CompareVersions(fetched.version, installed) <= 0) return;

  const std::optional<bool> go = ui.AskYesNo(
      Format("  当前版本:            %s\n  官网版本:            %s\n\n是否去官网下载最新版本软件？",
             installed.c_str(), fetched.version.c_str()));
  if (!go) return;
  if (*go) {
    const std::string download = set.GetString("Settings", "DL_URL", "", kSetDllValueLength);
    if (!download.empty()) ui.OpenUrl(download);
    return;
  }
  const std::optional<bool> weekly = ui.AskYesNo("默认设置为每天都提醒，是否设置成一周后再提醒？");
  if (weekly && !profile.WriteInt("Settings", "CheckDays", *weekly ? 7 : 1))
    ui.Message(ProfileWriteFailure(profile, kLangChinese));
}

UpdateReminder::~UpdateReminder() {
  Cancel();
  Join();
}

void UpdateReminder::Start() {
  if (thread_.joinable()) return;
  finished_ = false;
  thread_ = std::thread([this] {
    RunUpdateCheck(programDir_, profile_, ui_, std::time(nullptr),
                   [this](const std::string& url, const std::string& key) {
                     return FetchOfficialVersion(url, key, &cancel_);
                   });
    finished_ = true;
  });
}

void UpdateReminder::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace qzisp::gui
