#pragma once
// A throw-away program directory (MCU/*.dev, Dll/set.dll, PSW.LOG) and
// profile for the project-file, configuration and CLI tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/common/string_table.h"
#include "temp_dir.h"

namespace qzisp::test {

// Models with the three series layouts the project rules tell apart. Each
// keeps RomSize equal to FlashSize ([Flash] Size less the 4 KiB boot area).
inline constexpr const char* kModelSeries0 = R"([Flash]
Size=8192
[Option]
OptionSize=64
[ROM]
Size=4096
[General]
McuSeries=0
[SN_ID]
SN_Enable=1
ID_Enable=1
[CodeChoice]
ExtRstEn=1
BORVS=3
)";

// Unlike the series-0 model, its sizes are hex and it adds [MCU], [OPTION0], [OPTION1] and [ISP]
// sections.
inline constexpr const char* kModelSeries1700 = R"([Flash]
Size=0x5000
[Option]
OptionSize=256
[ROM]
Size=0x4000
[General]
McuSeries=0x1700
[MCU]
Series=0x1700
[OPTION0]
0X31=0
0X39=2
[OPTION1]
IAP_RD=0x0F
IAP_EW=0x30
[ISP]
Version=1
)";

// Holds only the size and series sections, with no option bits or ISP version.
inline constexpr const char* kModelSeriesA00 = R"([Flash]
Size=0x3000
[Option]
OptionSize=128
[ROM]
Size=0x2000
[General]
McuSeries=0xA00
)";

class ProgramDirEnv {
  TempDir temp_{"qzisp-project"};

 public:
  ProgramDirEnv() {
    // Drops the last character of the TempDir path, so "/prog/" and "/profile" can be appended
    // with their own separators.
    root_ = temp_.Path().substr(0, temp_.Path().size() - 1);
    dir_ = root_.string() + "/prog/";
    std::filesystem::create_directories(dir_ + "MCU");
    std::filesystem::create_directories(dir_ + "Dll");
    std::filesystem::create_directories(root_ / "profile");
    WriteSetDll(10);
    WriteModel("M0", kModelSeries0);
    WriteModel("M17", kModelSeries1700);
    WriteModel("MA", kModelSeriesA00);
    // Read before setenv overwrites it; an unset variable leaves the optional empty, so the
    // destructor unsets rather than restores.
    if (const char* old = std::getenv("QZISP_PROGRAM_DIR")) oldProgramDir_ = old;
    ::setenv("QZISP_PROGRAM_DIR", dir_.c_str(), 1);
    oldLanguage_ = StringLanguage();
  }
  ~ProgramDirEnv() {
    if (oldProgramDir_)
      ::setenv("QZISP_PROGRAM_DIR", oldProgramDir_->c_str(), 1);
    else
      ::unsetenv("QZISP_PROGRAM_DIR");
    SetStringLanguage(oldLanguage_);
  }
  // Copying is refused because each copy's destructor would restore the same process environment
  // and language.
  ProgramDirEnv(const ProgramDirEnv&) = delete;
  ProgramDirEnv& operator=(const ProgramDirEnv&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Temp(const std::string& name) const { return root_.string() + "/" + name; }
  // The constructor creates only the profile directory, not this file.
  std::string ProfilePath() const { return root_.string() + "/profile/QZ-ISP.ini"; }
  std::string LogPath() const { return dir_ + "PSW.LOG"; }

  void WriteModel(const std::string& model, const std::string& text) const {
    WriteText(dir_ + "MCU/" + model + ".dev", text);
  }
  void WriteSetDll(int pmFileVersion) const {
    WriteText(dir_ + "Dll/set.dll",
              "[SET]\nExt=qzf\nPmFileVersion=" + std::to_string(pmFileVersion) + "\n");
  }

  // Binary and truncating, so the text lands byte for byte and replaces earlier content; tests can
  // rewrite a model or set.dll this way.
  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  // Returns the whole file; a file that cannot be opened yields an empty string.
  static std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::filesystem::path root_;
  std::string dir_;
  std::optional<std::string> oldProgramDir_;
  Language oldLanguage_;
};

}  // namespace qzisp::test
