/*
 * Supports end-to-end tests that run a programming task against simulated chips on
 * pseudo-terminals. RecordingSink collects every TaskSink callback under one mutex, so the test
 * thread can inspect what a task's worker reported and block until it finishes. TaskSimTest builds
 * on ProgramDirTest: it copies the MCU folder, creates a profile and an English document. A test
 * then calls LoadModel, StartChips (which publishes the fleet's ports through PortMap), NewTask
 * and RunOnce, in that order. TearDown destroys the tasks before stopping the fleet and clearing
 * the port map.
 */
#pragma once
// A programming task against simulated chips on pseudo-terminals: the
// recording sink, and a fixture with a program directory, a profile, a
// document loaded as the program loads it, and a fleet of chips.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../unit/test_support.h"
#include "core/common/profile.h"
#include "core/common/string_table.h"
#include "core/image/qzisp_doc.h"
#include "core/transport/port_map.h"
#include "core/work/programming_task.h"
#include "sim/sim_fleet.h"

namespace qzisp::test {

class RecordingSink : public TaskSink {
 public:
  void StatusText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    statuses.push_back(text);
  }
  void StatusColour(Rgb colour) override {
    std::lock_guard lock(mutex_);
    colours.push_back(colour);
  }
  // The hook is copied under the lock and called after releasing it. A hook may then call back
  // into the sink, for example Log(), without deadlocking on the non-recursive mutex.
  void LogAppend(const std::string& text) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      // The text "CLEAR" empties log and counts a clear. everything still receives every text, the
      // marker included.
      if (text == "CLEAR") {
        log.clear();
        ++clears;
      } else {
        log += text;
      }
      everything += text;
      hook = onLog;
    }
    if (hook) hook(text);
  }
  void ProgressRange(unsigned maximum) override {
    std::lock_guard lock(mutex_);
    progressMax = maximum;
  }
  void ProgressPosition(unsigned position) override {
    std::function<void(unsigned)> hook;
    {
      std::lock_guard lock(mutex_);
      progress = position;
      hook = onProgress;
    }
    if (hook) hook(position);
  }
  void Counters(unsigned s, unsigned f) override {
    std::function<void(unsigned, unsigned)> hook;
    {
      std::lock_guard lock(mutex_);
      success = s;
      failure = f;
      hook = onCounters;
    }
    if (hook) hook(s, f);
  }
  void Started() override {
    std::lock_guard lock(mutex_);
    running = true;
    ++started;
  }
  void Finished() override {
    std::lock_guard lock(mutex_);
    running = false;
    ++finished;
    // Notified while holding the lock. WaitFinished's predicate reads running, so a Finished that
    // arrives before the wait is still seen.
    done_.notify_all();
  }
  bool WaitFinished(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    // Returns false on timeout. If Started was never called, running is already false and it
    // returns true at once.
    return done_.wait_for(lock, limit, [this] { return !running; });
  }
  std::string Log() {
    std::lock_guard lock(mutex_);
    return log;
  }
  std::string Everything() {
    std::lock_guard lock(mutex_);
    return everything;
  }

  // Written under mutex_ by the callbacks. Tests read these fields directly, after the task has
  // been waited for and joined.
  std::vector<std::string> statuses;
  std::vector<Rgb> colours;
  std::string log, everything;
  unsigned clears = 0, progress = 0, progressMax = 0, success = 0, failure = 0;
  unsigned started = 0, finished = 0;
  bool running = false;
  std::function<void(unsigned)> onProgress;
  std::function<void(unsigned, unsigned)> onCounters;
  std::function<void(const std::string&)> onLog;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
};

class TaskSimTest : public ProgramDirTest {
 protected:
  void SetUp() override {
    ProgramDirTest::SetUp();
    // Copies the built MCU folder into the program directory. The document's model lookup and
    // ApplyModelDescription(config, dir_) read it from there.
    std::filesystem::copy(std::string(QZISP_BIN_DIR) + "/MCU", dir_ + "MCU");
    profile = std::make_unique<Profile>(Path("profile.ini"));
    SetStringLanguage(Language::English);
    doc.ProgramDir = dir_;
    // In this code base LangId 1033 produces English text, matching the string language chosen
    // just above.
    doc.LangId = 1033;
  }
  void TearDown() override {
    // Tasks go first so none still drives a chip when the fleet stops. The port map is cleared
    // last so no later test sees these chips' ports.
    tasks.clear();
    fleet.Stop();
    PortMap::Instance().Set({});
    ProgramDirTest::TearDown();
  }

  // Loads a model as the settings form does and opens a BIN image of
  // `length` pattern bytes.
  void LoadModel(const std::string& model, int isp, std::size_t length) {
    ASSERT_TRUE(doc.SelectModel(model, *profile));
    doc.IspVersionSetting = isp;
    image.resize(length);
    for (std::size_t i = 0; i < length; ++i)
      image[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8)) | 1);
    WriteFile(Path("fw.bin"), std::string(image.begin(), image.end()));
    ASSERT_TRUE(doc.OpenImageFile(Path("fw.bin")));
  }

  // Starts n chips (ports 1..n) of the model in force.
  void StartChips(int n, sim::ChipConfig config = {}, std::uint32_t lineBaud = 0) {
    // Only a config whose Model still equals the default-constructed one takes the document's
    // model; an explicit model is kept.
    if (config.Model == sim::ChipConfig{}.Model) config.Model = doc.ModelName;
    // An ISP setting of 1 maps to generation 1; any other value maps to generation 2.
    config.Generation = doc.IspVersionSetting == 1 ? 1 : 2;
    sim::ApplyModelDescription(config, dir_);
    // The chip ID override applies only to generation-1 chips, and zero means no override.
    if (doc.IspVersionSetting == 1 && chipIdOverride) config.ChipId = chipIdOverride;
    std::string error;
    ASSERT_TRUE(fleet.Start(config, n, lineBaud, error)) << error;
    std::vector<std::uint32_t> numbers;
    for (int i = 1; i <= n; ++i) numbers.push_back(static_cast<std::uint32_t>(i));
    // Chips are published as ports 1..n, the numbers NewTask and the tests pass.
    PortMap::Instance().Set(fleet.Entries(numbers));
  }

  ProgrammingTask& NewTask(std::uint32_t port) {
    sinks.push_back(std::make_unique<RecordingSink>());
    tasks.push_back(
        std::make_unique<ProgrammingTask>(doc, *sinks.back(), static_cast<unsigned>(tasks.size())));
    tasks.back()->SetPort(port, true);
    tasks.back()->SetProfile(profile.get());
    return *tasks.back();
  }

  // One task on port 1, started and waited for.
  RecordingSink& RunOnce(ProgrammingTask& task) {
    RecordingSink& sink = *sinks[task.TaskIndex()];
    EXPECT_EQ(task.OnDownload(), ProgrammingTask::Start::Started);
    EXPECT_TRUE(sink.WaitFinished());
    // Join follows WaitFinished, so the worker thread is gone before the sink's fields are read.
    task.Join();
    return sink;
  }

  sim::ChipMemory Memory(std::size_t chip) { return fleet.At(chip).Memory(); }

  CQZISPDoc doc;
  std::unique_ptr<Profile> profile;
  std::vector<std::uint8_t> image;
  std::uint16_t chipIdOverride = 0;
  sim::SimFleet fleet;
  std::vector<std::unique_ptr<RecordingSink>> sinks;
  std::vector<std::unique_ptr<ProgrammingTask>> tasks;
};

}  // namespace qzisp::test
