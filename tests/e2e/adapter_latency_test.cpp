// Late adapters. A USB serial adapter under load, behind a hub or on a busy
// host answers tens of milliseconds late, and by a different amount each
// time. Up to the engines' reply wait every chip must program and verify;
// beyond it the cycle fails naming the step and the time waited, and a late
// answer is never taken for the reply to a later frame. Once with the
// in-process chip on virtual time (the whole table in moments), once with
// qzisp-sim on pseudo-terminals at the real line rate.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "sim/sim_pipe.h"
#include "sim_process.h"
#include "task_support.h"

namespace qzisp::test {
namespace {

// The task's transport: the in-process chip, kept alive past the engine so
// its memory can be checked.
class PipeTransport : public UsbInterface {
 public:
  explicit PipeTransport(std::shared_ptr<sim::SimPipe> pipe) : pipe_(std::move(pipe)) {}
  bool IsOpen() override { return pipe_->IsOpen(); }
  bool Open(std::uint32_t port, std::uint32_t baud) override { return pipe_->Open(port, baud); }
  bool Choice(std::uint8_t c) override { return pipe_->Choice(c); }
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override {
    return pipe_->Write(data, length);
  }
  std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) override {
    return pipe_->Read(buf, length, timeoutMs);
  }
  void Escape(std::uint32_t function) override { pipe_->Escape(function); }
  void Purge() override { pipe_->Purge(); }
  bool Resume() override { return pipe_->Resume(); }
  Clock& Time() override { return pipe_->Time(); }

 private:
  std::shared_ptr<sim::SimPipe> pipe_;
};

struct Lateness {
  std::uint32_t latencyMs, jitterMs;
  bool usb;
};

class AdapterLatencyTest : public TaskSimTest {
 protected:
  // One cycle against an in-process chip answering with this lateness; the
  // chip's memory afterwards.
  RecordingSink& RunLate(int gen, Lateness l, bool verify, sim::ChipMemory& memory) {
    sim::ChipConfig config;
    config.Model = doc.ModelName;
    config.Generation = gen;
    sim::ApplyModelDescription(config, dir_);
    config.Timing.LatencyMs = l.latencyMs;
    config.Timing.JitterMs = l.jitterMs;
    config.Timing.UsbFrames = l.usb;
    auto pipe = std::make_shared<sim::SimPipe>(config, gen == 1 ? 56000 : 250000);
    ProgrammingTask& task = NewTask(1);
    task.SetVerify(verify);
    task.SetTransportFactory(
        [pipe](std::uint32_t) { return std::make_unique<PipeTransport>(pipe); });
    RecordingSink& sink = RunOnce(task);
    memory = pipe->Chip().Memory();
    return sink;
  }
};

TEST_F(AdapterLatencyTest, EveryChipProgramsUpToTheReplyWaitInProcess) {
  const Lateness table[] = {{0, 0, false},   {10, 0, false},  {25, 0, false},  {50, 0, false},
                            {100, 0, false}, {200, 0, false}, {1, 0, true},    {4, 0, true},
                            {16, 0, true},   {25, 40, false}, {100, 90, true}, {0, 180, false}};
  for (int gen : {2, 1}) {
    LoadModel("QZ52R710T4", gen, 700);
    for (const Lateness& l : table) {
      SCOPED_TRACE(testing::Message()
                   << "ISP_V0" << gen << ", " << l.latencyMs << " ms late, jitter " << l.jitterMs
                   << (l.usb ? ", USB frames" : ""));
      sim::ChipMemory memory;
      // ISP_V01 boot code cannot read back: the chip's memory is the check.
      RecordingSink& sink = RunLate(gen, l, gen == 2, memory);
      EXPECT_EQ(sink.success, 1u) << sink.Everything();
      ASSERT_GE(memory.Code.size(), image.size());
      EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.Code.begin()));
    }
  }
}

TEST_F(AdapterLatencyTest, BeyondTheReplyWaitTheCycleFailsNamingTheStepAndTheWait) {
  LoadModel("QZ52R710T4", 2, 700);
  for (std::uint32_t late : {500u, 2000u}) {
    SCOPED_TRACE(late);
    sim::ChipMemory memory;
    RecordingSink& sink = RunLate(2, {late, 0, false}, true, memory);
    EXPECT_EQ(sink.success, 0u);
    EXPECT_EQ(sink.failure, 1u);
    const std::string log = sink.Everything();
    // The step, and what was waited for how long; never another reply's
    // bytes taken for a model name.
    EXPECT_NE(log.find("Handshake failure"), std::string::npos) << log;
    EXPECT_NE(log.find(" ms"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to check MCU model"), std::string::npos) << log;
  }
}

// qzisp-sim serving a chip behind a late adapter.
std::vector<std::string> LateSimArgs(const std::string& profile, int gen, Lateness l,
                                     const std::string& dumpDir) {
  std::vector<std::string> args = {"--profile",  profile,
                                   "--gen",      std::to_string(gen),
                                   "--baud",     gen == 1 ? "56000" : "250000",
                                   "--latency",  std::to_string(l.latencyMs),
                                   "--jitter",   std::to_string(l.jitterMs),
                                   "--dump-dir", dumpDir};
  if (l.usb) args.push_back("--usb");
  return args;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(AdapterLatencyTest, EveryChipProgramsBehindALateAdapterAtTheLineRate) {
  struct Case {
    int gen;
    Lateness late;
  };
  const Case cases[] = {{2, {0, 0, false}},
                        {2, {25, 0, false}},
                        {2, {100, 50, false}},
                        {2, {4, 0, true}},
                        {1, {50, 30, true}}};
  const std::string profile = Path("profile.ini");
  WriteFile(profile, "[Settings]\nMCU=QZ52R710T4\n");
  LoadModel("QZ52R710T4", 2, 700);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "ISP_V0" << c.gen << ", " << c.late.latencyMs << " ms late, jitter "
                 << c.late.jitterMs << (c.late.usb ? ", USB frames" : ""));
    const std::string dumps = Path("dump");
    std::filesystem::remove_all(dumps);
    std::filesystem::create_directories(dumps);
    SimProcess sim(LateSimArgs(profile, c.gen, c.late, dumps));
    const std::string port = sim.Port();
    ASSERT_FALSE(port.empty());
    const std::string cmd = "QZISP_PROGRAM_DIR=" + dir_ + " QZISP_PROFILE=" + profile + " " +
                            QZISP_BIN_DIR + "/qzisp-cli program " + Path("fw.bin") + " --port " +
                            port + " --isp " + std::to_string(c.gen) +
                            (c.gen == 2 ? " --verify" : "") + " --lang en >" + Path("out") +
                            " 2>&1 </dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << ReadAll(Path("out"));
    ASSERT_TRUE(sim.Finish());
    const std::string code = ReadAll(dumps + "/COM" + port + "-code.bin");
    ASSERT_GE(code.size(), image.size());
    EXPECT_TRUE(
        std::equal(image.begin(), image.end(), reinterpret_cast<const std::uint8_t*>(code.data())));
  }
}

// Ctrl-C at any moment of a run leaves every socket ready: the frame in
// flight is completed or abandoned cleanly, and each adapter gets its stop
// and power-off, so the next run programs all of them without a power
// cycle of the adapters.
TEST_F(AdapterLatencyTest, CtrlCAtAnyMomentLeavesEverySocketReady) {
  const std::string profile = Path("profile.ini");
  WriteFile(profile, "[Settings]\nMCU=QZ52R710T4\n");
  LoadModel("QZ52R710T4", 2, 3000);
  SimProcess sim({"--profile", profile, "--count", "4", "--baud", "250000"});
  std::vector<std::string> ports;
  for (std::string port = sim.Port(); !port.empty() && ports.size() < 4; port = sim.Port())
    ports.push_back(port);
  ASSERT_EQ(ports.size(), 4u);
  std::vector<std::string> cliArgs = {std::string(QZISP_BIN_DIR) + "/qzisp-cli", "program",
                                      Path("fw.bin"), "--lang", "en"};
  for (const std::string& p : ports) {
    cliArgs.push_back("--port");
    cliArgs.push_back(p);
  }
  const std::string env = "QZISP_PROGRAM_DIR=" + dir_ + " QZISP_PROFILE=" + profile + " ";
  std::string all;
  for (const std::string& a : cliArgs) all += " " + a;

  // Moments spread over the whole run: power-up, handshake, erase, code,
  // option area, the end.
  std::uint32_t state = 12345;
  for (int round = 0; round < 20; ++round) {
    state = state * 1103515245u + 12345u;
    const int delayMs = 20 + static_cast<int>((state >> 8) % 700);
    SCOPED_TRACE(testing::Message() << "round " << round << ", Ctrl-C after " << delayMs << " ms");
    const std::string interrupted = "cd " + dir_ + " && " + env + "timeout -s INT " +
                                    std::to_string(delayMs / 1000.0) + all + " >" + Path("cut") +
                                    " 2>&1";
    const int cut = std::system(interrupted.c_str());
    ASSERT_TRUE(WIFEXITED(cut)) << cut;
    const std::string whole = env + all + " >" + Path("out") + " 2>&1 </dev/null";
    const int status = std::system(whole.c_str());
    const std::string text = ReadAll(Path("out"));
    ASSERT_EQ(status, 0) << ReadAll(Path("cut")) << "\n---\n" << text;
    EXPECT_NE(text.find("summary: 4 chips programmed, 0 failed"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qzisp::test
