#include "core/common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qzisp {

std::string ProgramDir() {
  std::string dir;
  if (const char* env = std::getenv("QZISP_PROGRAM_DIR"); env && *env) {
    dir = env;
  } else {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0) {
      dir.assign(buf.data(), static_cast<size_t>(n));
      auto slash = dir.rfind('/');
      dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    } else {
      dir = ".";
    }
  }
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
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
