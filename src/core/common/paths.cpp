#include "core/common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qzisp {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Directory of /proc/self/exe with a trailing '/'.
std::string ExecutableDir() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  std::string dir(buf.data(), static_cast<size_t>(n));
  auto slash = dir.rfind('/');
  return slash == std::string::npos ? std::string("./") : dir.substr(0, slash + 1);
}

// <executable>/../share/qz-isp/ with the dots resolved, or "" when it does
// not exist.
std::string InstalledDataDir() {
  char* real = ::realpath((ExecutableDir() + "../share/qz-isp").c_str(), nullptr);
  if (!real) return "";
  std::string dir = WithSlash(real);
  std::free(real);
  return dir;
}

// mkdir -p for the part of `dir` below an existing directory; 0700 because the
// password log is for the operator alone.
bool MakeDirs(const std::string& dir) {
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(dir);
}

}  // namespace

std::string ProgramDir() {
  if (const char* env = std::getenv("QZISP_PROGRAM_DIR"); env && *env) return WithSlash(env);
  const std::string exeDir = ExecutableDir();
  if (IsDirectory(exeDir + "MCU")) return exeDir;
  const std::string installed = InstalledDataDir();
  if (!installed.empty() && IsDirectory(installed + "MCU")) return installed;
  return exeDir;
}

std::string PasswordLogPath(const std::string& programDir, std::string_view name) {
  if (programDir.empty() || programDir != InstalledDataDir()) return programDir + std::string(name);
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    // Nowhere of the operator's own: the write beside the data fails with a
    // message that names the file.
    return programDir + std::string(name);
  }
  const std::string dir = WithSlash(base) + "qz-isp/";
  MakeDirs(dir);  // a failure shows when the log is written
  return dir + std::string(name);
}

std::string FileNamePart(std::string_view path) {
  auto pos = path.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace qzisp
