#pragma once
// A temporary directory of a test's own under /tmp, removed with everything
// in it when the object goes. Its path ends in '/'.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qzisp::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qzisp-test") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
    path_ = tmpl + "/";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace qzisp::test
