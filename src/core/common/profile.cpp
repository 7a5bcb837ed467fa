#include "core/common/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

IniText Load(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, 16u << 20)) return {};
  return IniText::Parse(bytes);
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

std::int64_t Profile::GetInt(const std::string& section, const std::string& key,
                             std::int64_t def) const {
  FileLock lock(lockPath_, FileLock::Shared);
  auto v = Load(path_).Get(section, key);
  if (!v) return def;
  return static_cast<std::int32_t>(ParseIniInt(*v));
}

std::string Profile::GetString(const std::string& section, const std::string& key,
                               const std::string& def) const {
  FileLock lock(lockPath_, FileLock::Shared);
  auto v = Load(path_).Get(section, key);
  return v ? *v : def;
}

std::vector<std::pair<std::string, std::string>> Profile::GetSection(
    const std::string& section) const {
  FileLock lock(lockPath_, FileLock::Shared);
  return Load(path_).Entries(section);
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
  MakeParentDirs(path_);
  FileLock lock(lockPath_, FileLock::Exclusive);
  if (!lock.Held()) return false;
  IniText ini = Load(path_);
  for (const auto& c : changes) {
    if (c.value)
      ini.Set(c.section, c.key, *c.value);
    else
      ini.Remove(c.section, c.key);
  }
  return WriteFileAtomic(path_, ini.Serialize());
}

bool Profile::Update(const std::function<bool(IniText&)>& edit) {
  MakeParentDirs(path_);
  FileLock lock(lockPath_, FileLock::Exclusive);
  if (!lock.Held()) return false;
  IniText ini = Load(path_);
  if (!edit(ini)) return false;
  return WriteFileAtomic(path_, ini.Serialize());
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
