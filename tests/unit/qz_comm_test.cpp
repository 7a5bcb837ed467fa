// The engine base: reads, adapter commands, the power cycle, the factory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "core/common/format.h"
#include "core/protocol/engine_factory.h"
#include "core/protocol/qzisp_v01.h"
#include "core/protocol/qzisp_v02.h"
#include "sim/scripted_transport.h"

namespace qzisp {
namespace {

using sim::Bytes;
using sim::ScriptedTransport;

// Each test gets a V02 engine over a scripted transport that the engine owns. `chip` keeps a raw
// pointer to that transport, so it is valid only while `engine` lives. OffOnTime 0 removes the
// supply-off pause, and StopFlag points at `stop` so a test can raise it.
struct Base : ::testing::Test {
  Base() {
    auto t = std::make_unique<ScriptedTransport>();
    // The pointer has to be taken before the move, because `t` is empty once the engine holds it.
    chip = t.get();
    engine = std::make_unique<CQZISPV02>(std::move(t), 0);
    engine->StopFlag = &stop;
    engine->OffOnTime = 0;
    engine->BaudRate = 250000;
  }
  ScriptedTransport* chip;
  std::unique_ptr<CQZISPV02> engine;
  std::atomic<int> stop{0};
};

TEST_F(Base, Crc16AndItsTableSeed) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  // 0x9DD6 is the expected CRC of "abc" when the seed is 0.
  EXPECT_EQ(CQzComm::Crc16(0, abc, 3), 0x9DD6);
  const std::uint8_t framed[] = {3, 'a', 'b', 'c'};
  // CrcSeed(3) has to equal the state the CRC reaches after the length byte 3. Then "abc" checked
  // from that seed matches the whole framed buffer {3,'a','b','c'} checked from 0.
  EXPECT_EQ(CQzComm::Crc16(CQzComm::CrcSeed(3), abc, 3), CQzComm::Crc16(0, framed, 4));
}

// Four bytes are queued, but a zero length, a null buffer and zero attempts are each refused
// before any read. That is why Reads stays 0.
TEST_F(Base, ReadExactRefusesNothingToRead) {
  std::uint8_t b[4];
  chip->Feed({1, 2, 3, 4});
  EXPECT_FALSE(engine->ReadExact(b, 0, 5));
  EXPECT_FALSE(engine->ReadExact(nullptr, 4, 5));
  EXPECT_FALSE(engine->ReadExact(b, 4, 0));
  EXPECT_EQ(chip->Reads, 0);
}

TEST_F(Base, ReadExactCollectsPiecesWithinItsAttempts) {
  std::uint8_t b[4]{};
  // With MaxChunk 1 each read yields at most one byte, so four bytes need four attempts. Three
  // attempts fail, and after a refill four attempts succeed.
  chip->MaxChunk = 1;
  chip->Feed({1, 2, 3, 4});
  EXPECT_FALSE(engine->ReadExact(b, 4, 3));
  chip->Feed({1, 2, 3, 4});
  EXPECT_TRUE(engine->ReadExact(b, 4, 4));
}

TEST_F(Base, WaitAdapterReadyHonoursTheStopFlagAtOnce) {
  // The raised flag ends the wait before the first read, so the queued 0x03 is not consumed and is
  // still there for the second call.
  stop = 1;
  chip->Feed({0x03});
  EXPECT_FALSE(engine->WaitAdapterReady());
  EXPECT_EQ(chip->Reads, 0);
  stop = 0;
  chip->Feed({0x00, 0x03});
  EXPECT_TRUE(engine->WaitAdapterReady());
}

TEST_F(Base, PowerCycleOnAnAdapter) {
  engine->IsAdapter = true;
  engine->PowerCode = 0x0E;
  // The replies answer the writes in order: one byte for the stop command, then 0x03 for each
  // power command.
  chip->Reply({0x55});  // stop
  chip->Reply({0x03});  // power off
  chip->Reply({0x03});  // power on
  engine->PowerCycle();
  EXPECT_EQ(
      chip->Writes,
      (std::vector<Bytes>{
          {'2', 'S', 'T', 'O', 'P'}, {0x70, 0x00}, {0x70, 0x0E}, {0x31, 0x90, 0xD0, 0x03, 0x00}}));
  EXPECT_EQ(chip->Escapes, (std::vector<std::uint32_t>{kClrDtr, kSetDtr}));
  EXPECT_EQ(engine->LastFrameLength, 5u);
}

TEST_F(Base, PowerUpAndDownOnAnAdapter) {
  engine->IsAdapter = true;
  for (int i = 0; i < 2; ++i) chip->Reply({0x03});
  // Argument 1 selects power code 0x0D. The power-off command goes first and the power-on command
  // with that code second.
  engine->PowerUp(1);
  EXPECT_EQ(engine->PowerCode, 0x0D);
  EXPECT_EQ(chip->Writes[0], (Bytes{0x70, 0x00}));
  EXPECT_EQ(chip->Writes[1], (Bytes{0x70, 0x0D}));
  EXPECT_EQ(chip->Escapes, (std::vector<std::uint32_t>{kSetRts, kClrDtr, kSetDtr}));

  chip->Writes.clear();
  chip->Escapes.clear();
  chip->Reply({0x00});
  chip->Reply({0x03});
  chip->Reply({0x03});
  // The stop command is answered 0x00 here. The writes that follow are the 0x70 commands with 0x06
  // and 0x04, and DTR is only cleared.
  engine->PowerDown(false, 0, false);
  EXPECT_EQ(chip->Writes,
            (std::vector<Bytes>{{'2', 'S', 'T', 'O', 'P'}, {0x70, 0x06}, {0x70, 0x04}}));
  EXPECT_EQ(chip->Escapes, (std::vector<std::uint32_t>{kClrDtr}));
}

// A dead adapter answers nothing. Each step that waits for it must give up
// within the ready bound (virtual time: the scripted line's read time-outs
// and the supply-off pause pass on its clock), say so once in the log after
// the first second, and name the unanswered command.
TEST_F(Base, DeadAdapterIsGivenUpWithinTheReadyBoundAtEveryStep) {
  using std::chrono::milliseconds;
  struct Case {
    const char* step;
    std::function<bool(CQZISPV02&)> run;
    std::uint8_t powerByte;  // of the command left unanswered
  } cases[] = {
      {"power-up", [](CQZISPV02& e) { return e.PowerUp(0); }, 0x00},
      {"power cycle", [](CQZISPV02& e) { return e.PowerCycle(); }, 0x00},
      // The tenth try's power cycle ends the handshake, not try 500.
      {"handshake", [](CQZISPV02& e) { return e.Handshake(500, 0); }, 0x00},
  };
  // Each case uses a fresh engine that nothing is fed to, so every read times out on the virtual
  // clock. The longest off/on time adds its pause to that clock as well.
  for (const auto& c : cases) {
    auto t = std::make_unique<ScriptedTransport>();
    ScriptedTransport* line = t.get();
    CQZISPV02 e(std::move(t), 0);
    e.IsAdapter = true;
    e.PowerCode = adapter::kPowerCode50;
    e.OffOnTime = kMaxOffOnTimeMs;
    std::vector<std::string> log;
    e.Log = [&log](const std::string& text) { log.push_back(text); };
    const auto start = line->VirtualTime.Now();
    EXPECT_FALSE(c.run(e)) << c.step;
    const auto took = line->VirtualTime.Now() - start;
    EXPECT_GE(took, adapter::kReadyWait) << c.step;
    EXPECT_LT(took, adapter::kReadyWait + milliseconds(1500))
        << c.step;  // stop reply, handshake reads
    // Exactly one log line is allowed, so the notice must not repeat while the wait goes on.
    EXPECT_EQ(log, std::vector<std::string>({adapter::kReadyNoticeText})) << c.step;
    // The power byte is printed as two uppercase hex digits. For 0x00 the Fault must contain
    // "power command 'p' 0x00".
    EXPECT_NE(e.Fault.find(Format("power command 'p' 0x%02X", c.powerByte)), std::string::npos)
        << c.step << ": " << e.Fault;
  }
}

// An adapter that reports ready only once `after` has passed on the line's clock.
struct SlowAdapter : ScriptedTransport {
  std::chrono::milliseconds after{0};
  // The start time is read from the line's own clock when the adapter is built.
  Clock::time_point start = VirtualTime.Now();
  bool answered = false;
  std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) override {
    // `answered` makes sure the ready byte is queued only once. Queuing it before delegating lets
    // the first read past `after` return it.
    if (!answered && VirtualTime.Now() - start >= after) {
      Feed({adapter::kReady});
      answered = true;
    }
    return ScriptedTransport::Read(buf, length, timeoutMs);
  }
};

TEST(AdapterReady, ASlowButLiveAdapterIsWaitedForAndTheWaitLogged) {
  struct Case {
    int afterMs;
    bool ready;
    std::size_t notices;
  } cases[] = {{0, true, 0}, {900, true, 0}, {2500, true, 1}, {3100, false, 1}};
  for (const auto& c : cases) {
    auto t = std::make_unique<SlowAdapter>();
    t->after = std::chrono::milliseconds(c.afterMs);
    CQZISPV02 e(std::move(t), 0);
    std::vector<std::string> log;
    e.Log = [&log](const std::string& text) { log.push_back(text); };
    EXPECT_EQ(e.WaitAdapterReady(), c.ready) << c.afterMs;
    EXPECT_EQ(log.size(), c.notices) << c.afterMs;
    EXPECT_EQ(e.Fault.empty(), c.ready) << c.afterMs;
  }
}

TEST_F(Base, PlainLineSendsNoAdapterCommands) {
  // IsAdapter is false in the fixture, so none of these three calls writes to the line.
  engine->PowerCycle();
  engine->PowerUp(0);
  engine->PowerDown(true, 0, false);
  EXPECT_TRUE(chip->Writes.empty());
}

TEST_F(Base, SendFrameRefusesWhatDoesNotFit) {
  std::uint8_t big[261]{};
  // 260 bytes is the largest frame accepted and 261 is refused. A closed port refuses even a
  // single byte.
  EXPECT_FALSE(engine->SendFrame(big, 261));
  EXPECT_TRUE(engine->SendFrame(big, 260));
  chip->Opened = false;
  EXPECT_FALSE(engine->SendFrame(big, 1));
}

// A port that takes only part of a frame: the frame counts as not sent, and
// a handshake ends at once instead of waiting for replies to it.
struct ShortWrites : ScriptedTransport {
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override {
    // Reports one byte fewer than was written, so every frame looks partly sent.
    return ScriptedTransport::Write(data, length) - 1;
  }
};

TEST(SendFrame, AFrameTheTransportDidNotTakeWholeIsNotSent) {
  auto t = std::make_unique<ShortWrites>();
  t->Feed({0x79});  // an acknowledgement that must not count for anything
  CQZISPV02 e(std::move(t), 0);
  std::atomic<int> stop{0};
  e.StopFlag = &stop;
  const std::uint8_t frame[] = {1, 2, 3};
  EXPECT_FALSE(e.SendFrame(frame, sizeof frame));
  // The queued 0x79 is never treated as a reply, because the sync frame itself counts as unsent.
  EXPECT_FALSE(e.Handshake(5, 0));
  EXPECT_NE(e.ReplyFault.find("could not be sent"), std::string::npos) << e.ReplyFault;
  // In a Chinese task's words.
  e.Chinese = true;
  EXPECT_FALSE(e.Handshake(5, 0));
  EXPECT_NE(e.ReplyFault.find("无法发送：端口故障"), std::string::npos) << e.ReplyFault;
}

TEST(EngineFactory, GenerationAndFields) {
  std::atomic<int> stop{0};
  EngineSettings s;
  s.IspVersion = 1;
  s.IsAdapter = true;
  s.Voltage = 1;
  s.StopFlag = &stop;
  s.OffOnTime = 42;
  auto v1 = MakeEngine(s, std::make_unique<ScriptedTransport>());
  // IspVersion 1 gives a V01 engine with the fixed rate of 56000. Voltage 1 maps to power code
  // 0x0D.
  ASSERT_NE(dynamic_cast<CQZISPV01*>(v1.get()), nullptr);
  EXPECT_EQ(v1->BaudRate, 56000u);
  EXPECT_EQ(v1->PowerCode, 0x0D);
  EXPECT_EQ(v1->OffOnTime, 42u);
  EXPECT_EQ(v1->StopFlag, &stop);

  s.IspVersion = 2;
  s.ModelBaudRate = 115200;
  s.Administrator = 1;
  s.Voltage = 0;
  // IspVersion 2 takes its rate from ModelBaudRate, and Voltage 0 maps to power code 0x0E.
  auto v2 = MakeEngine(s, std::make_unique<ScriptedTransport>());
  auto* e = dynamic_cast<CQZISPV02*>(v2.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->BaudRate, 115200u);
  EXPECT_EQ(e->Administrator, 1);
  EXPECT_EQ(e->PowerCode, 0x0E);
}

TEST(EngineFactory, UnopenablePortGivesNoEngine) {
  EngineSettings s;
  s.Port = 1025;
  // CreateEngine opens the port itself and returns null when it cannot.
  EXPECT_EQ(CreateEngine(s), nullptr);
  s.Port = kHidPort;  // no HID adapter plugged in
  EXPECT_EQ(CreateEngine(s), nullptr);
}

}  // namespace
}  // namespace qzisp
