// A dead adapter: a terminal on which nothing answers. Its cycle must fail
// within a bound, naming the step, and Stop must end every wait of the cycle
// at once. Real time, real Serial: the virtual-time cases are in
// tests/unit/qz_comm_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/protocol/qz_comm.h"
#include "task_support.h"

extern "C" int grantpt(int fd);
extern "C" int unlockpt(int fd);
extern "C" int ptsname_r(int fd, char* buf, size_t len);
extern "C" int posix_openpt(int flags);

namespace qzisp::test {
namespace {

using Steady = std::chrono::steady_clock;

long Ms(Steady::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class DeadAdapter : public TaskSimTest {
 protected:
  void SetUp() override {
    TaskSimTest::SetUp();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128]{};
    ASSERT_TRUE(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
                ptsname_r(master_, name, sizeof name) == 0);
    slave_ = name;
    LoadModel("QZ52R710T4", 2, 0x400);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    TaskSimTest::TearDown();
  }
  ProgrammingTask& Task(bool adapter) {
    PortMap::Instance().Set({{1, slave_, adapter}});
    ProgrammingTask& task = NewTask(1);
    task.SetPort(1, adapter);
    return task;
  }
  int master_ = -1;
  std::string slave_;
};

TEST_F(DeadAdapter, CycleFailsWithinItsBoundNamingTheStep) {
  doc.Production.OffOnTime = 100;
  ProgrammingTask& task = Task(true);
  const auto start = Steady::now();
  RecordingSink& sink = RunOnce(task);
  const long ms = Ms(Steady::now() - start);
  EXPECT_EQ(sink.failure, 1u);
  EXPECT_NE(task.LastMessage().find("the adapter did not report ready within 3 s of power command"),
            std::string::npos)
      << task.LastMessage();
  const std::string log = sink.Everything();
  EXPECT_NE(log.find(adapter::kReadyNoticeText), std::string::npos) << log;
  // Bound: the power-up's wait and the power-down's, 3 s each, and the
  // power-down's stop command; a minute catches the old hours-long wait.
  EXPECT_LT(ms, 60000);
  std::printf("dead adapter: cycle failed after %ld ms\n", ms);
}

// The notice of a slow adapter reaches a Chinese operator's log in Chinese.
TEST_F(DeadAdapter, TheWaitNoticeIsInTheTasksLanguage) {
  doc.LangId = 2052;
  doc.Production.OffOnTime = 100;
  ProgrammingTask& task = Task(true);
  const std::string log = RunOnce(task).Everything();
  EXPECT_NE(log.find(adapter::kReadyNoticeTextChinese), std::string::npos) << log;
  EXPECT_EQ(log.find(adapter::kReadyNoticeText), std::string::npos) << log;
  // And so is what was waited for.
  EXPECT_NE(task.LastMessage().find("适配器在3秒内未报告就绪"), std::string::npos)
      << task.LastMessage();
  EXPECT_EQ(log.find("did not report ready"), std::string::npos) << log;
}

// Stop from another thread while the cycle is inside one of its waits; the
// worker must be done at once (the bound is loose: shared machines).
TEST_F(DeadAdapter, StopEndsEachWaitAtOnce) {
  struct Case {
    const char* wait;
    bool adapter;
    int offOnTime;
    int stopAfterMs;
  } cases[] = {
      {"adapter ready after power-up", true, 0, 1500},
      {"supply-off time", false, kMaxOffOnTimeMs, 400},
      {"handshake reads", false, 0, 600},
  };
  for (const auto& c : cases) {
    doc.Production.OffOnTime = c.offOnTime;
    ProgrammingTask& task = Task(c.adapter);
    RecordingSink& sink = *sinks[task.TaskIndex()];
    ASSERT_EQ(task.OnDownload(), ProgrammingTask::Start::Started) << c.wait;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.stopAfterMs));
    ASSERT_TRUE(task.Busy()) << c.wait << ": ended before the stop";
    const auto asked = Steady::now();
    task.RequestStop();
    ASSERT_TRUE(sink.WaitFinished(std::chrono::seconds(30))) << c.wait;
    const long ms = Ms(Steady::now() - asked);
    task.Join();
    EXPECT_LT(ms, 1000) << c.wait;
    std::printf("stop during %s: done after %ld ms\n", c.wait, ms);
  }
}

}  // namespace
}  // namespace qzisp::test
