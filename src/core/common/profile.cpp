#include "core/common/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/string_table.h"

namespace qzisp {
namespace {

// mkdir -p for the directory part of path.
void MakeParentDirs(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    ::mkdir(path.substr(0, pos).c_str(), 0755);
}

// stored, when given, receives the file's bytes, or nullopt when it could
// not be read (missing, too large).
IniText Load(const std::string& path, std::optional<std::string>* stored = nullptr) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, 16u << 20)) return {};
  IniText ini = IniText::Parse(bytes);
  if (stored) *stored = std::move(bytes);
  return ini;
}

// The lock of a profile whose folder may not exist yet: the folders are
// made only when the lock cannot be had without them, not at every write.
// false when the lock cannot be had (errno set).
bool LockForWrite(const std::string& path, const std::string& lockPath,
                  std::optional<FileLock>& lock) {
  lock.emplace(lockPath, FileLock::Exclusive);
  if (lock->Held()) return true;
  lock.reset();
  MakeParentDirs(path);
  lock.emplace(lockPath, FileLock::Exclusive);
  return lock->Held();
}

// The edited text goes to the file unless it is what the file holds
// already: a chip's configuration, stored after every pass, is the same
// chip after chip, and its flushed rewrite would be the whole cost.
bool Store(const std::string& path, const std::optional<std::string>& stored, const IniText& ini) {
  const std::string text = ini.Serialize();
  if (stored && text == *stored) return true;
  return WriteFileAtomic(path, text);
}

}  // namespace

std::string Profile::DefaultPath() {
  if (const char* p = std::getenv("QZISP_PROFILE"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    base = ".";
  }
  return base + "/TARVELIN/QZ-ISP.ini";
}

Profile::Profile(std::string path) : path_(std::move(path)) {
  // One lock per file, however its path is spelled: a symbolic link or
  // ".." must not give a second writer a lock of its own.
  // A link to a profile not written yet leads where the first write goes.
  std::string target = path_;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    char link[4096];
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
    if (n <= 0) break;
    const std::string to(link, static_cast<std::size_t>(n));
    const auto slash = target.find_last_of('/');
    target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
  lockPath_ = target;
  if (char* real = ::realpath(target.c_str(), nullptr)) {
    lockPath_ = real;
    std::free(real);
  } else if (const auto slash = target.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (char* dir = ::realpath(target.substr(0, slash).c_str(), nullptr)) {
      lockPath_ = std::string(dir) + target.substr(slash);
      std::free(dir);
    }
  }
}

IniText Profile::Read() const {
  FileLock lock(lockPath_, FileLock::Shared);
  return Load(path_);
}

std::int64_t ProfileInt(const IniText& profile, std::string_view section, std::string_view key,
                        std::int64_t def) {
  const std::string* v = profile.Find(section, key);
  if (!v) return def;
  return static_cast<std::int32_t>(ParseIniInt(*v));
}

std::int64_t Profile::GetInt(const std::string& section, const std::string& key,
                             std::int64_t def) const {
  return ProfileInt(Read(), section, key, def);
}

std::string Profile::GetString(const std::string& section, const std::string& key,
                               const std::string& def) const {
  auto v = Read().Get(section, key);
  return v ? *v : def;
}

std::vector<std::pair<std::string, std::string>> Profile::GetSection(
    const std::string& section) const {
  return Read().Entries(section);
}

bool Profile::Apply(const std::vector<Change>& changes) {
  // A name or value that would change the file's structure refuses the whole
  // batch before anything is written.
  for (const auto& c : changes) {
    if (!IniSectionNameOk(c.section) || !IniKeyOk(c.key) || (c.value && !IniValueOk(*c.value))) {
      errno = EINVAL;
      return false;
    }
  }
  std::optional<FileLock> lock;
  if (!LockForWrite(path_, lockPath_, lock)) return false;
  std::optional<std::string> stored;
  IniText ini = Load(path_, &stored);
  for (const auto& c : changes) {
    if (c.value)
      ini.Set(c.section, c.key, *c.value);
    else
      ini.Remove(c.section, c.key);
  }
  return Store(path_, stored, ini);
}

bool Profile::Update(const std::function<bool(IniText&)>& edit) {
  std::optional<FileLock> lock;
  if (!LockForWrite(path_, lockPath_, lock)) return false;
  std::optional<std::string> stored;
  IniText ini = Load(path_, &stored);
  if (!edit(ini)) return false;
  return Store(path_, stored, ini);
}

bool Profile::WriteInt(const std::string& section, const std::string& key, std::int64_t value) {
  return Apply({{section, key, std::to_string(value)}});
}

bool Profile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  return Apply({{section, key, value}});
}

bool Profile::RemoveKey(const std::string& section, const std::string& key) {
  return Apply({{section, key, std::nullopt}});
}

std::string ProfileWriteFailure(const Profile& profile, std::uint16_t langId) {
  const int error = errno;
  return Format(
      ByLang(
          langId, "无法把设置保存到配置文件“%s”：%s。本次运行中设置仍然有效。",
          "The setting could not be stored in the profile \"%s\": %s. It holds for this run only."),
      profile.Path().c_str(), std::strerror(error));
}

}  // namespace qzisp
