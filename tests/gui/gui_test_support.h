#pragma once
// A throw-away program directory (the sample models, Dll/set.dll) and
// profile for each test, and an application whose outside effects
// (restart, opening addresses, the task-count dialog, message boxes) are
// recorded instead of performed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "gui/app/qzisp_app.h"
#include "temp_dir.h"

namespace qzisp::gui::test {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Serves the event loop until pred holds; false after limitMs.
inline bool WaitUntil(const std::function<bool()>& pred, int limitMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<qzisp::test::TempDir>("qzisp-gui-test");
    dir_ = temp_->Path();
    ::setenv("QZISP_PROGRAM_DIR", dir_.c_str(), 1);
    ::setenv("QZISP_PROFILE", (dir_ + "profile.ini").c_str(), 1);
    // A profile without "LANGID" starts in the locale's language; the tests'
    // profiles start in Chinese, as on a Chinese station, whatever locale
    // runs the tests.
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kLocaleVariables[i]);
      savedLocale_[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    std::filesystem::create_directories(dir_ + "MCU");
    for (const auto& e : std::filesystem::directory_iterator(QZISP_RESOURCES "/MCU"))
      if (e.path().extension() == ".dev")
        std::filesystem::copy_file(e.path(), dir_ + "MCU/" + e.path().filename().string());
    WriteFile(dir_ + "Dll/set.dll",
              "[SET]\nExt=qzf\nPmFileVersion=10\n[Settings]\nCheckVersion=0\n"
              "WndTxt=QZ-ISP\nVersion=1.2.0\n");
  }

  void TearDown() override {
    app_.reset();
    SetStringLanguage(Language::Chinese);
    ::unsetenv("QZISP_PROGRAM_DIR");
    ::unsetenv("QZISP_PROFILE");
    for (int i = 0; i < 3; ++i) {
      if (savedLocale_[i])
        ::setenv(kLocaleVariables[i], savedLocale_[i]->c_str(), 1);
      else
        ::unsetenv(kLocaleVariables[i]);
    }
    temp_.reset();
  }

  // Starts the application over a profile with these [Settings] lines.
  CQZISPApp& Start(const std::string& settings = "") {
    WriteFile(dir_ + "profile.ini", "[Settings]\n" + settings);
    AppHooks hooks;
    hooks.restart = [this] { ++restarts_; };
    hooks.openUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return urlOpens_;
    };
    hooks.askTaskCount = [this](std::uint32_t, QWidget*) { return taskCountAnswer_; };
    hooks.prompt = &prompt_;
    app_ = std::make_unique<CQZISPApp>(hooks);
    EXPECT_TRUE(app_->InitInstance(false));
    return *app_;
  }

  // Starts the application with `chips` simulated chips given to the first
  // rows, as `qzisp --sim N` does, over a profile with these [Settings] lines.
  CQZISPApp& StartWithChips(int chips, const std::string& settings) {
    app_.reset();
    WriteFile(dir_ + "profile.ini", "[Settings]\nMCU=QZ52R710T4\n" + settings);
    return StartAgainWithChips(chips);
  }

  // Starts the application anew on the profile as it is now (a restart).
  CQZISPApp& StartAgainWithChips(int chips) {
    app_.reset();
    AppHooks hooks;
    hooks.restart = [this] { ++restarts_; };
    hooks.openUrl = [](const QUrl&) { return true; };
    hooks.askTaskCount = [](std::uint32_t, QWidget*) { return std::optional<unsigned>(); };
    hooks.prompt = &prompt_;
    app_ = std::make_unique<CQZISPApp>(hooks);
    app_->SetSimulatedChips(chips);
    EXPECT_TRUE(app_->InitInstance(false));
    EXPECT_TRUE(prompt_.messages.empty()) << prompt_.messages.front();
    return *app_;
  }

  // Runs the events posted so far (queued closes, deferred layouts).
  static void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  std::string Path(const std::string& name) const { return dir_ + name; }

  static constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> savedLocale_[3];
  std::unique_ptr<qzisp::test::TempDir> temp_;
  std::string dir_;
  std::unique_ptr<CQZISPApp> app_;
  RecordingPrompt prompt_;
  int restarts_ = 0;
  std::vector<QUrl> opened_;
  bool urlOpens_ = true;  // whether the desktop has a program for the address
  std::optional<unsigned> taskCountAnswer_;
};

// A small HEX file: 16 bytes at 0x0000 and 4 at 0x0100.
inline const char* kSampleHex =
    ":1000000002010000000000000000000000000000ED\n"
    ":04010000DEADBEEFC3\n"
    ":00000001FF\n";

}  // namespace qzisp::gui::test
