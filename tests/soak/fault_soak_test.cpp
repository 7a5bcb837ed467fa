// Fault soak: thousands of programming cycles against simulated chips that
// lose frames, answer wrongly, corrupt replies, fall silent, vanish, answer
// late, while stop requests arrive at random moments. Whatever happens, every
// cycle ends within its bound, the counters add up, a reported success means
// the chip holds the image and its own serial number, no serial number is
// programmed twice and no descriptor is left open.
//
// The randomness is seeded; the seed is printed, and QZISP_SOAK_SEED repeats
// a run. QZISP_SOAK_ROUNDS scales it (default: a few minutes under the
// sanitizers on two cores).
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "../e2e/task_support.h"
#include "core/common/crc16.h"
#include "core/work/series_store.h"
#include "sim/sim_pipe.h"

namespace qzisp {
namespace {

using Clock = std::chrono::steady_clock;

int OpenDescriptorCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the directory stream itself
}

std::uint64_t SoakSeed() {
  if (const char* s = std::getenv("QZISP_SOAK_SEED")) return std::strtoull(s, nullptr, 0);
  return std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32);
}

int SoakRounds(int byDefault) {
  if (const char* s = std::getenv("QZISP_SOAK_ROUNDS")) return std::max(1, std::atoi(s));
  return byDefault;
}

std::uint64_t Serial(const std::vector<std::uint8_t>& option) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | option[static_cast<std::size_t>(i)];
  return v;
}

std::uint64_t Serial(const std::uint8_t* option) {
  return Serial(std::vector<std::uint8_t>(option, option + 8));
}

// What one cycle was told to suffer, and what it must end in.
struct Plan {
  sim::Faults faults;
  bool verify = false;
  enum Expect { Any, Success, Failure } expect = Success;
  std::string text;
};

// What a cycle with these faults must end in, given the task's verify
// setting. Without verify a bad cell goes unnoticed by design, so the chip
// gets none then.
void Expect(Plan& p, bool verify) {
  sim::Faults& f = p.faults;
  if (!verify && !f.BadCells.empty()) {
    f.BadCells.clear();
    p.text += " (cell dropped: no verify)";
  }
  const bool recoverable = !f.DropFrames.empty() || !f.WrongAckFrames.empty() ||
                           !f.BadCrcReplies.empty() || f.VanishAtFrame != 0 || f.ReplyDelayMs != 0;
  if (f.WrongModel || f.SilentAfterSync || !f.BadCells.empty())
    p.expect = Plan::Failure;
  else if (recoverable)
    p.expect = Plan::Any;
  else
    p.expect = Plan::Success;
}

// Draws the faults of one cycle. Frame numbers fall inside a cycle of the
// soak's image (about 140 frames).
Plan DrawPlan(std::mt19937_64& rng, bool overPty) {
  auto pick = [&rng](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Plan p;
  if (pick(0, 99) < 35) {
    p.text = "none";
    return p;
  }
  const unsigned faults = pick(1, 3);
  for (unsigned i = 0; i < faults; ++i) {
    switch (pick(0, overPty ? 5 : 7)) {
      case 0: {
        const std::uint32_t f = pick(1, 150);
        p.faults.DropFrames.push_back(f);
        p.text += " drop=" + std::to_string(f);
        break;
      }
      case 1: {
        const std::uint32_t f = pick(1, 150);
        p.faults.WrongAckFrames.push_back(f);
        p.text += " wrong-ack=" + std::to_string(f);
        break;
      }
      case 2: {
        const std::uint32_t f = pick(1, 2);
        p.faults.BadCrcReplies.push_back(f);
        p.text += " bad-crc=" + std::to_string(f);
        break;
      }
      case 3: {
        p.faults.VanishAtFrame = pick(1, 150);
        p.text += " vanish=" + std::to_string(p.faults.VanishAtFrame);
        break;
      }
      case 4: {
        // Late, but within the reads' time-outs over a pseudo-terminal.
        static const std::uint32_t kDelays[] = {1, 5, 15};
        static const std::uint32_t kPipeDelays[] = {1, 5, 15, 40, 300, 1500};
        p.faults.ReplyDelayMs = overPty ? kDelays[pick(0, 2)] : kPipeDelays[pick(0, 5)];
        p.text += " slow=" + std::to_string(p.faults.ReplyDelayMs);
        break;
      }
      case 5:
        p.faults.WrongModel = true;
        p.text += " wrong-model";
        break;
      case 6:
        p.faults.SilentAfterSync = true;
        p.text += " silent-after-sync";
        break;
      case 7: {
        // A cell that stores a wrong byte passes unnoticed without verify;
        // with verify the cycle must fail.
        const std::uint32_t a = pick(0, 0x5FF);
        p.faults.BadCells.push_back(a);
        p.verify = true;
        p.text += " cell=" + std::to_string(a) + "+verify";
        break;
      }
    }
  }
  return p;
}

// One task's side of the soak: the chips it met, in order, and whether each
// cycle was counted a success.
struct Link {
  ProgrammingTask* task = nullptr;
  std::mt19937_64 rng;
  std::uint32_t stopAtWrite = 0;  // 0: no stop request this round
  std::uint32_t writes = 0;
  Plan next;  // the plan of the next chip the task connects to
  std::vector<std::shared_ptr<sim::SimPipe>> pipes;
  std::vector<Plan> plans;
  std::vector<bool> outcomes;
  std::vector<double> seconds;
  Clock::time_point cycleStart;
  bool stopRequested = false;
  bool verify = false;  // the task's verify setting this round
};

// The transport the task receives: the in-process chip, plus the stop
// request at the planned write.
class SoakTransport : public UsbInterface {
 public:
  SoakTransport(std::shared_ptr<sim::SimPipe> pipe, Link& link)
      : pipe_(std::move(pipe)), link_(link) {}
  bool IsOpen() override { return pipe_->IsOpen(); }
  bool Open(std::uint32_t port, std::uint32_t baud) override { return pipe_->Open(port, baud); }
  bool Choice(std::uint8_t c) override { return pipe_->Choice(c); }
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override {
    if (++link_.writes == link_.stopAtWrite) {
      link_.stopRequested = true;
      link_.task->RequestStop();
    }
    return pipe_->Write(data, length);
  }
  std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) override {
    return pipe_->Read(buf, length, timeoutMs);
  }
  void Escape(std::uint32_t function) override { pipe_->Escape(function); }
  void Purge() override { pipe_->Purge(); }
  bool Resume() override { return pipe_->Resume(); }
  qzisp::Clock& Time() override { return pipe_->Time(); }

 private:
  std::shared_ptr<sim::SimPipe> pipe_;
  Link& link_;
};

class SoakSink : public TaskSink {
 public:
  explicit SoakSink(Link& link) : link_(link) {}
  void StatusText(const std::string& text) override {
    // A cycle ended by the stop request moves neither counter: its outcome
    // is the "Stopped" status the cycle ends with.
    if (text != MessagesFor(kLangChinese)[kMsgStopped] &&
        text != MessagesFor(kLangEnglish)[kMsgStopped])
      return;
    std::lock_guard lock(mutex_);
    link_.outcomes.push_back(false);
    link_.seconds.push_back(std::chrono::duration<double>(Clock::now() - link_.cycleStart).count());
  }
  void StatusColour(Rgb) override {}
  void LogAppend(const std::string&) override {}
  void ProgressRange(unsigned) override {}
  void ProgressPosition(unsigned) override {}
  void Counters(unsigned s, unsigned f) override {
    // Called once per counted cycle, right after its counter moved.
    std::lock_guard lock(mutex_);
    link_.outcomes.push_back(s > lastSuccess_);
    link_.seconds.push_back(std::chrono::duration<double>(Clock::now() - link_.cycleStart).count());
    EXPECT_EQ(s + f, lastSuccess_ + lastFailure_ + 1) << "a counter moved by more than one cycle";
    lastSuccess_ = s;
    lastFailure_ = f;
  }
  void Started() override {
    std::lock_guard lock(mutex_);
    running_ = true;
    ++started_;
  }
  void Finished() override {
    std::lock_guard lock(mutex_);
    running_ = false;
    ++finished_;
    done_.notify_all();
  }
  bool WaitFinished(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [this] { return !running_; });
  }
  unsigned Finishes() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  Link& link_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;
  unsigned started_ = 0, finished_ = 0, lastSuccess_ = 0, lastFailure_ = 0;
};

class FaultSoak : public test::TaskSimTest {
 protected:
  void SetUp() override {
    TaskSimTest::SetUp();
    seed_ = SoakSeed();
    std::printf("soak seed 0x%016" PRIx64 " (QZISP_SOAK_SEED repeats it)\n", seed_);
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed_));
  }

  // Checks one finished cycle of a task against its plan and the chip.
  void CheckCycle(const Link& link, std::size_t k, std::set<std::uint64_t>& serials) {
    const Plan& plan = link.plans.at(k);
    const bool success = link.outcomes.at(k);
    SCOPED_TRACE("task " + std::to_string(link.task->TaskIndex()) + ", cycle with faults:" +
                 plan.text + (link.stopRequested ? " (stop requested)" : ""));
    EXPECT_LE(link.seconds.at(k), kCycleBoundSeconds);
    if (plan.expect == Plan::Failure) {
      EXPECT_FALSE(success);
    }
    if (plan.expect == Plan::Success && !link.stopRequested) {
      EXPECT_TRUE(success) << link.task->LastMessage();
    }
    if (!success) return;
    const sim::ChipMemory& m = link.pipes.at(k)->Chip().Memory();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m.Code.begin()))
        << "a success left other code on the chip";
    const std::uint64_t sn = Serial(m.Option);
    EXPECT_TRUE(serials.insert(sn).second) << "serial number " << sn << " programmed twice";
    EXPECT_EQ(m.Option[0x10] | (m.Option[0x11] << 8), expectedCrc_)
        << "code CRC in the option area";
  }

  // At the end of a run: every number from the first to the document's
  // next went to a success, or is in the store as given back (the next chip
  // takes it) or unknown (a chip stopped or failed once its option bytes
  // were sent may hold it). None is lost and none is left reserved.
  void CheckSeries(std::uint64_t firstSerial, unsigned successes,
                   const std::set<std::uint64_t>& serials) {
    EXPECT_EQ(serials.size(), successes);
    std::string error;
    auto store = OpenProfileSeriesStore(profile->Path(), error);
    ASSERT_TRUE(store) << error;
    SeriesState s;
    ASSERT_TRUE(store->Status(doc.ModelName, s, error)) << error;
    EXPECT_EQ(s.Programmed, static_cast<long long>(successes));
    EXPECT_EQ(s.Reserved, 0);
    EXPECT_EQ(Serial(doc.OptionImage), SerialValue(s.Next.Sn));
    EXPECT_EQ(SerialValue(s.Next.Sn),
              firstSerial + static_cast<std::uint64_t>(s.Programmed + s.Returned + s.Unknown));
    if (!serials.empty()) {
      EXPECT_GE(*serials.begin(), firstSerial);
      EXPECT_LT(*serials.rbegin(), SerialValue(s.Next.Sn));
    }
  }

  static constexpr double kCycleBoundSeconds = 30.0;
  std::uint64_t seed_ = 0;
  int expectedCrc_ = 0;
};

// In-process chips (virtual line clock): the bulk of the cycles.
TEST_F(FaultSoak, InProcessChips) {
  const int fdsBefore = OpenDescriptorCount();
  LoadModel("QZ52R710T4", 2, 0x5A0);  // one whole page and a partial one
  doc.SnStep = 1;
  doc.IdStep = 3;
  {
    std::lock_guard lock(doc.mutex);
    doc.Production.OffOnTime = 0;
    doc.Production.ReDLTime = 0;
    doc.Production.ClearLog = 1;
  }
  const std::uint64_t firstSerial = Serial(doc.OptionImage);
  {
    std::vector<std::uint8_t> code(doc.CodeImage, doc.CodeImage + doc.RomSize);
    expectedCrc_ = Crc16(0, code.data(), static_cast<std::uint32_t>(code.size()));
  }
  sim::ChipConfig base;
  base.Model = doc.ModelName;
  base.Generation = 2;
  sim::ApplyModelDescription(base, dir_);

  constexpr int kTasks = 6;
  const int rounds = SoakRounds(1500);
  std::mt19937_64 master(seed_);
  std::vector<std::unique_ptr<Link>> links;
  std::vector<std::unique_ptr<SoakSink>> soakSinks;
  std::vector<std::unique_ptr<ProgrammingTask>> soakTasks;
  for (int i = 0; i < kTasks; ++i) {
    links.push_back(std::make_unique<Link>());
    Link& link = *links.back();
    link.rng.seed(master());
    soakSinks.push_back(std::make_unique<SoakSink>(link));
    soakTasks.push_back(
        std::make_unique<ProgrammingTask>(doc, *soakSinks.back(), static_cast<unsigned>(i)));
    link.task = soakTasks.back().get();
    link.task->SetProfile(profile.get());
    link.task->SetTransportFactory([&link, base](std::uint32_t) -> std::unique_ptr<UsbInterface> {
      // Runs on the task's worker, at each connect: a new chip with the
      // faults of this cycle, and the plan of the one after it.
      Expect(link.next, link.verify);
      sim::ChipConfig config = base;
      config.Fault = link.next.faults;
      auto pipe = std::make_shared<sim::SimPipe>(config);
      link.pipes.push_back(pipe);
      link.plans.push_back(link.next);
      link.next = DrawPlan(link.rng, false);
      link.cycleStart = Clock::now();
      return std::make_unique<SoakTransport>(pipe, link);
    });
  }

  std::set<std::uint64_t> serials;
  std::map<std::string, unsigned> faultCount;
  unsigned cycles = 0, successes = 0, stops = 0, repeatRounds = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    // Now and then the tasks repeat cycles until a stop request ends them.
    const bool repeat = std::uniform_int_distribution<int>(0, 9)(master) == 0;
    repeatRounds += repeat;
    {
      std::lock_guard lock(doc.mutex);
      doc.Production.ReDL = repeat ? 1 : 0;
    }
    for (auto& l : links) {
      Link& link = *l;
      link.pipes.clear();
      link.plans.clear();
      link.outcomes.clear();
      link.seconds.clear();
      link.writes = 0;
      link.stopRequested = false;
      link.next = DrawPlan(link.rng, false);
      const bool stop = repeat || std::uniform_int_distribution<int>(0, 9)(link.rng) == 0;
      link.stopAtWrite =
          stop ? std::uniform_int_distribution<std::uint32_t>(1, repeat ? 900 : 300)(link.rng) : 0;
      link.task->SetPort(static_cast<std::uint32_t>(link.task->TaskIndex() + 1),
                         std::uniform_int_distribution<int>(0, 3)(link.rng) != 0);
      link.verify = link.next.verify;
      link.task->SetVerify(link.verify);
    }
    std::vector<unsigned> finishesBefore;
    for (auto& s : soakSinks) finishesBefore.push_back(s->Finishes());
    for (auto& t : soakTasks) ASSERT_EQ(t->OnDownload(), ProgrammingTask::Start::Started);
    for (std::size_t i = 0; i < soakTasks.size(); ++i) {
      // A repeating task runs a few cycles before its stop request.
      ASSERT_TRUE(soakSinks[i]->WaitFinished(
          std::chrono::seconds(static_cast<int>(kCycleBoundSeconds) * 10)))
          << "round " << round << ": task " << i << " did not end";
      soakTasks[i]->Join();
      EXPECT_EQ(soakSinks[i]->Finishes(), finishesBefore[i] + 1);
    }
    for (auto& l : links) {
      Link& link = *l;
      // Every chip connected to is one counted cycle.
      ASSERT_EQ(link.outcomes.size(), link.pipes.size()) << "round " << round;
      for (std::size_t k = 0; k < link.plans.size(); ++k) {
        CheckCycle(link, k, serials);
        ++cycles;
        successes += link.outcomes[k];
        for (const char* f : {"drop", "wrong-ack", "bad-crc", "vanish", "slow", "wrong-model",
                              "silent", "cell", "none"})
          if (link.plans[k].text.find(f) != std::string::npos) ++faultCount[f];
      }
      stops += link.stopRequested;
    }
  }
  CheckSeries(firstSerial, successes, serials);
  std::printf(
      "in-process soak: %u cycles (%u succeeded), %d rounds (%u repeating), %u stop requests\n",
      cycles, successes, rounds, repeatRounds, stops);
  std::printf("faults by kind:");
  for (const auto& [k, n] : faultCount) std::printf(" %s %u", k.c_str(), n);
  std::printf("\n");
  soakTasks.clear();
  EXPECT_EQ(OpenDescriptorCount(), fdsBefore) << "descriptors left open";
}

// Chips on pseudo-terminals through the real Serial transport, with stop
// requests from another thread at random moments.
TEST_F(FaultSoak, PseudoTerminalChips) {
  const int fdsBefore = OpenDescriptorCount();
  LoadModel("QZ52R710T4", 2, 0x5A0);
  doc.SnStep = 1;
  {
    std::lock_guard lock(doc.mutex);
    doc.Production.OffOnTime = 0;
  }
  const std::uint64_t firstSerial = Serial(doc.OptionImage);
  {
    std::vector<std::uint8_t> code(doc.CodeImage, doc.CodeImage + doc.RomSize);
    expectedCrc_ = Crc16(0, code.data(), static_cast<std::uint32_t>(code.size()));
  }
  constexpr int kChips = 4;
  const int rounds = SoakRounds(1500) / 12 + 1;
  std::mt19937_64 rng(seed_ ^ 0x5eed);
  std::set<std::uint64_t> serials;
  unsigned cycles = 0, successes = 0, stops = 0;
  for (int i = 1; i <= kChips; ++i) NewTask(static_cast<std::uint32_t>(i));
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    sim::SimFleet roundFleet;
    std::vector<Plan> plans;
    for (int i = 0; i < kChips; ++i) {
      plans.push_back(DrawPlan(rng, true));
      Expect(plans.back(), plans.back().verify);
      sim::ChipConfig config;
      config.Model = doc.ModelName;
      sim::ApplyModelDescription(config, dir_);
      config.Fault = plans.back().faults;
      std::string error;
      ASSERT_TRUE(roundFleet.Start(config, 1, 0, error)) << error;
    }
    PortMap::Instance().Set(roundFleet.Entries({1, 2, 3, 4}));
    std::vector<unsigned> before, successBefore;
    for (int i = 0; i < kChips; ++i) {
      const auto n = static_cast<std::size_t>(i);
      tasks[n]->SetVerify(plans[n].verify);
      before.push_back(sinks[n]->success + sinks[n]->failure + tasks[n]->StoppedCount());
      successBefore.push_back(sinks[n]->success);
    }
    // A stop request for one task, from another thread, at a random moment.
    const int stopTask = std::uniform_int_distribution<int>(-2, kChips - 1)(rng);
    const auto stopAfter =
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(rng));
    const auto t0 = Clock::now();
    for (auto& t : tasks) ASSERT_EQ(t->OnDownload(), ProgrammingTask::Start::Started);
    std::thread stopper;
    if (stopTask >= 0) {
      ++stops;
      stopper = std::thread([&, stopTask] {
        std::this_thread::sleep_for(stopAfter);
        tasks[static_cast<std::size_t>(stopTask)]->RequestStop();
      });
    }
    for (auto& s : sinks)
      ASSERT_TRUE(s->WaitFinished(std::chrono::seconds(static_cast<int>(kCycleBoundSeconds))))
          << "round " << round << ": a cycle did not end";
    if (stopper.joinable()) stopper.join();
    for (auto& t : tasks) t->Join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (int i = 0; i < kChips; ++i) {
      const auto n = static_cast<std::size_t>(i);
      test::RecordingSink& s = *sinks[n];
      SCOPED_TRACE("round " + std::to_string(round) + ", chip " + std::to_string(i) +
                   ", faults:" + plans[n].text);
      EXPECT_LE(seconds, kCycleBoundSeconds);
      // One cycle per start: passed, failed or stopped.
      ASSERT_EQ(s.success + s.failure + tasks[n]->StoppedCount(), before[n] + 1);
      const bool success = s.success == successBefore[n] + 1;
      EXPECT_EQ(s.colours.back(), success ? kColourSuccess : kColourFailure);
      ++cycles;
      if (plans[n].expect == Plan::Failure) {
        EXPECT_FALSE(success);
      }
      if (plans[n].expect == Plan::Success && stopTask != i) {
        EXPECT_TRUE(success) << tasks[n]->LastMessage();
      }
      if (!success) continue;
      ++successes;
      const sim::ChipMemory m = roundFleet.At(n).Memory();
      EXPECT_TRUE(std::equal(image.begin(), image.end(), m.Code.begin()));
      EXPECT_TRUE(serials.insert(Serial(m.Option)).second) << "serial number programmed twice";
      EXPECT_EQ(m.Option[0x10] | (m.Option[0x11] << 8), expectedCrc_);
    }
    roundFleet.Stop();
    PortMap::Instance().Set({});
  }
  CheckSeries(firstSerial, successes, serials);
  std::printf("pseudo-terminal soak: %u cycles (%u succeeded), %d rounds, %u stop requests\n",
              cycles, successes, rounds, stops);
  tasks.clear();
  EXPECT_EQ(OpenDescriptorCount(), fdsBefore) << "descriptors left open";
}

}  // namespace
}  // namespace qzisp
