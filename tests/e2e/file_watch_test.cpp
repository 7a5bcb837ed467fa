// The work panel's file watch while tasks are programming: a changed file
// is reloaded on the UI thread and starts the idle tasks, while the running
// ones go on with whole snapshots: every chip ends up with the old image or
// the new one, never a mixture.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "core/common/prompt.h"
#include "core/work/work_panel.h"
#include "task_support.h"

namespace qzisp {
namespace {

using test::TaskSimTest;

TEST_F(TaskSimTest, FileWatchReloadsAndStartsIdleTasksWhileOthersRun) {
  LoadModel("QZ52R710T4", 2, 0x800);
  const std::vector<std::uint8_t> oldImage = image;
  std::vector<std::uint8_t> newImage(image.size());
  for (std::size_t i = 0; i < newImage.size(); ++i)
    newImage[i] = static_cast<std::uint8_t>(i * 3 + 1);
  doc.SnStep = 1;
  {
    std::lock_guard lock(doc.mutex);
    doc.Production.FileStatus = 1;
    doc.Production.ReDL = 1;
    doc.Production.ReDLTime = 0;
    doc.Production.OffOnTime = 0;
  }
  constexpr int kRunning = 2, kIdle = 2;
  StartChips(kRunning + kIdle);
  RecordingPrompt prompt;
  WorkPanel panel(doc, prompt);
  for (int i = 1; i <= kRunning + kIdle; ++i) {
    panel.AddTask(&NewTask(static_cast<std::uint32_t>(i)));
    panel.Rows().back().HasPort = true;
    panel.Rows().back().Selected = i <= kRunning;
  }
  ASSERT_EQ(panel.DownloadAll(), kRunning);
  for (int i = 0; i < kRunning; ++i)
    while (sinks[static_cast<std::size_t>(i)]->Everything().find("SN_DATA") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The "Download" button of a running task asks it to stop; here it is
  // pressed and the task restarted at once, while the others run.
  ASSERT_EQ(tasks[0]->OnDownload(), ProgrammingTask::Start::StopRequested);
  ASSERT_TRUE(sinks[0]->WaitFinished());
  tasks[0]->Join();
  ASSERT_EQ(tasks[0]->OnDownload(), ProgrammingTask::Start::Started);

  for (int i = kRunning; i < kRunning + kIdle; ++i)
    panel.Rows()[static_cast<std::size_t>(i)].Selected = true;
  EXPECT_FALSE(panel.WatchFile());  // unchanged: nothing starts
  // A new file with another modification time.
  test::WriteFile(Path("fw.bin"), std::string(newImage.begin(), newImage.end()));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("fw.bin").c_str(), times, 0), 0);
  // Taken once it has been left alone for the settle time.
  bool started = false;
  for (int tick = 0; tick < 50 && !started; ++tick) {
    started = panel.WatchFile();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(started);
  for (int i = kRunning; i < kRunning + kIdle; ++i)
    EXPECT_TRUE(tasks[static_cast<std::size_t>(i)]->Busy());

  for (auto& s : sinks)
    while (s->Everything().find("SN_DATA") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Without repeat each task ends after the cycle it is in.
  {
    std::lock_guard lock(doc.mutex);
    doc.Production.ReDL = 0;
  }
  for (auto& s : sinks) ASSERT_TRUE(s->WaitFinished());
  for (auto& t : tasks) t->Join();

  unsigned successes = 0;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    successes += tasks[i]->SuccessCount();
    const sim::ChipMemory m = Memory(i);
    const bool isOld = std::equal(oldImage.begin(), oldImage.end(), m.Code.begin());
    const bool isNew = std::equal(newImage.begin(), newImage.end(), m.Code.begin());
    EXPECT_TRUE(isOld || isNew) << "chip " << i << " holds a mixture";
    // The tasks started by the watch programmed the new file.
    if (i >= static_cast<std::size_t>(kRunning)) {
      EXPECT_TRUE(isNew) << i;
    }
  }
  EXPECT_EQ(doc.OptionImage[0] | (doc.OptionImage[1] << 8), successes);
}

// A binary image written in two goes, 2.5 s apart, by a writer whose clock
// (or file server's) is an hour behind this station's: the watch judges the
// file by what it saw change and when, on its own monotonic clock, so the
// first half is never programmed; the whole file is.
TEST_F(TaskSimTest, FileWatchProgramsABinaryWrittenInTwoGoesOnlyWhole) {
  LoadModel("QZ52R710T4", 2, 0x800);
  std::vector<std::uint8_t> next(0x800);
  for (std::size_t i = 0; i < next.size(); ++i) next[i] = static_cast<std::uint8_t>(i * 5 + 3);
  {
    std::lock_guard lock(doc.mutex);
    doc.Production.FileStatus = 1;
    doc.Production.OffOnTime = 0;
  }
  StartChips(1);
  RecordingPrompt prompt;
  WorkPanel panel(doc, prompt);
  panel.AddTask(&NewTask(1));
  panel.Rows().back().HasPort = true;
  panel.Rows().back().Selected = true;
  auto backdate = [this] {
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("fw.bin").c_str(), times, 0), 0);
  };

  test::WriteFile(Path("fw.bin"), std::string(next.begin(), next.begin() + 0x400));
  backdate();
  const auto halfWritten = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - halfWritten < std::chrono::milliseconds(2500)) {
    ASSERT_FALSE(panel.WatchFile()) << "the first half was taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    std::ofstream(Path("fw.bin"), std::ios::app | std::ios::binary)
        .write(reinterpret_cast<const char*>(next.data() + 0x400), 0x400);
  }
  backdate();
  bool started = false;
  for (int tick = 0; tick < 100 && !started; ++tick) {
    started = panel.WatchFile();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(sinks[0]->WaitFinished());
  tasks[0]->Join();
  EXPECT_EQ(tasks[0]->SuccessCount(), 1u) << tasks[0]->LastMessage();
  EXPECT_TRUE(std::equal(next.begin(), next.end(), Memory(0).Code.begin()));
  EXPECT_TRUE(prompt.messages.empty());
}

}  // namespace
}  // namespace qzisp
