#pragma once
// Small fixtures shared by the unit tests: a throw-away program directory
// (MCU/, Dll/set.dll) that the document finds through QZISP_PROGRAM_DIR, and
// file helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "temp_dir.h"

namespace qzisp::test {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program directory of its own for each test, removed afterwards.
class ProgramDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<TempDir>();
    dir_ = temp_->Path();
    ::setenv("QZISP_PROGRAM_DIR", dir_.c_str(), 1);
    ::setenv("QZISP_PROFILE", (dir_ + "profile.ini").c_str(), 1);
    WriteFile(dir_ + "Dll/set.dll", "[SET]\nExt=qzf\nPmFileVersion=10\n");
  }
  void TearDown() override {
    ::unsetenv("QZISP_PROGRAM_DIR");
    ::unsetenv("QZISP_PROFILE");
    temp_.reset();
  }
  // Writes MCU/<model>.dev with the given INI text.
  void WriteModel(const std::string& model, const std::string& ini) {
    WriteFile(dir_ + "MCU/" + model + ".dev", ini);
  }
  std::string Path(const std::string& name) const { return dir_ + name; }

  std::unique_ptr<TempDir> temp_;
  std::string dir_;
};

}  // namespace qzisp::test
