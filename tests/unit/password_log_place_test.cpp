// Where an installed program writes its password log: its data directory,
// share/qz-isp beside bin/, belongs to the package and is read-only for the
// operator. (The rest of the installed layout is checked by running the
// installed programs: tests/install.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/common/paths.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/project_file.h"
#include "core/image/qzisp_doc.h"
#include "project_test_env.h"

namespace qzisp {
namespace {

namespace fs = std::filesystem;
using test::ProgramDirEnv;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// <test executable>/../share/qz-isp/ as an installed program's data
// directory, made for the test and removed with it.
class InstalledDataDir {
 public:
  InstalledDataDir() {
    const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
    share_ = exeDir.parent_path() / "share";
    made_ = !fs::exists(share_);
    fs::create_directories(share_ / "qz-isp" / "MCU");
    dir_ = fs::canonical(share_ / "qz-isp").string() + "/";
  }
  ~InstalledDataDir() {
    std::error_code ec;
    if (made_) fs::remove_all(share_, ec);
  }
  InstalledDataDir(const InstalledDataDir&) = delete;
  InstalledDataDir& operator=(const InstalledDataDir&) = delete;
  const std::string& Dir() const { return dir_; }

 private:
  fs::path share_;
  std::string dir_;
  bool made_ = false;
};

TEST(PasswordLogPlace, AnInstalledProgramLogsInTheOperatorsDataDirectory) {
  ProgramDirEnv env;
  InstalledDataDir installed;
  ASSERT_FALSE(fs::exists(installed.Dir() + "PSW.LOG"));
  const std::string data = env.Temp("data");
  const std::string home = env.Temp("home");
  struct Case {
    const char* what;
    const char* xdgDataHome;  // nullptr: not set
    std::string logDir;
  } cases[] = {
      {"XDG_DATA_HOME", data.c_str(), data + "/qz-isp/"},
      {"no XDG_DATA_HOME", nullptr, home + "/.local/share/qz-isp/"},
      // The XDG base-directory rules ignore a relative path.
      {"relative XDG_DATA_HOME", "relative", home + "/.local/share/qz-isp/"},
  };
  ScopedEnv homeEnv("HOME", home.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
    RecordingPrompt prompt;
    CQZISPDoc doc;
    doc.SetPrompt(&prompt);
    doc.LangId = kLangEnglish;
    doc.ModelName = "M0";
    doc.LoadModelSettings();
    doc.ResetImage();
    doc.ProgramDir = installed.Dir();  // as ProgramDir() finds it from bin/
    const std::uint8_t password[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(doc.OptionImage + 0x20, password, sizeof password);

    ASSERT_TRUE(doc.AppendPasswordLog()) << (prompt.messages.empty() ? "" : prompt.messages[0]);
    EXPECT_TRUE(prompt.messages.empty());
    const std::string log = ProgramDirEnv::ReadText(c.logDir + "PSW.LOG");
    EXPECT_NE(log.find("\t<---->\tM0\t<---->\t1122334455667788\r\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(installed.Dir() + "PSW.LOG"));
    // The log names the passwords of every saved project: the operator's alone.
    struct stat st {};
    ASSERT_EQ(::stat(c.logDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(c.logDir);
  }
  // Any other program directory keeps the log beside its data.
  EXPECT_EQ(PasswordLogPath(env.Dir(), "PSW.LOG"), env.Dir() + "PSW.LOG");
}

}  // namespace
}  // namespace qzisp
