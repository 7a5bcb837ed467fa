// The engines program, read back and finish a simulated chip through the real
// Serial transport over a pseudo-terminal; afterwards the simulator's memory
// must hold exactly what was sent.
#include <gtest/gtest.h>

#include "engine_round_trip.h"

#include <atomic>

#include "core/protocol/engine_factory.h"
#include "core/protocol/qzisp_v01.h"
#include "core/protocol/qzisp_v02.h"
#include "core/transport/port_map.h"
#include "sim/sim_server.h"

namespace qzisp::sim {
namespace {

// Port number the engines are given; Serve maps it through PortMap to the simulator's
// pseudo-terminal slave, so the engine opens a real Serial device under this number.
constexpr std::uint32_t kPort = 11;

using test::Pattern;

// Each test calls Serve before Connect, because the engine that Connect creates looks up kPort in
// the map that Serve fills.
struct SimulatedPort : ::testing::Test {
  void Serve(ChipConfig config) {
    server = std::make_unique<SimServer>(std::move(config));
    std::string error;
    // ASSERT in a void helper only returns from Serve, so a failed start skips the port mapping
    // below.
    ASSERT_TRUE(server->Start(error)) << error;
    PortMap::Instance().Set({{kPort, server->SlavePath(), true}});
  }
  std::unique_ptr<CQzComm> Connect(int generation) {
    EngineSettings s;
    s.IspVersion = generation;
    s.Port = kPort;
    s.IsAdapter = true;
    // The engine gets the fixture's stop counter, which these tests leave at 0.
    s.StopFlag = &stop;
    s.OffOnTime = 10;
    auto engine = CreateEngine(s);
    // Powers the target before the test's handshake; a null engine is handed back unpowered for
    // the test's ASSERT_NE to catch.
    if (engine) engine->PowerUp(0);
    return engine;
  }
  // Stops the simulator and empties the port map, so no later test finds kPort pointing at this
  // test's terminal.
  ~SimulatedPort() override {
    if (server) server->Stop();
    PortMap::Instance().Set({});
  }
  std::unique_ptr<SimServer> server;
  std::atomic<int> stop{0};
};

TEST_F(SimulatedPort, V02ProgramsReadsBackAndFinishes) {
  Serve(ChipConfig{});
  auto engine = Connect(2);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Handshake(500, 0));
  ASSERT_TRUE(engine->GetVersionAndOrder());
  std::uint8_t name[256], len = 0;
  ASSERT_TRUE(engine->GetModel(name, &len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), len), "QZ52R710T4");

  const test::WrittenAreas written = test::ProgramAndReadBack(*engine, 0x3000);
  engine.reset();  // closes the port

  test::ExpectChipHolds(server->Memory(), written);
  server->WithChip([](SimChip& c) {
    EXPECT_EQ(c.Finishes(), 1u);
    EXPECT_EQ(c.LastPowerByte(), 0x08);  // pass lamp, supply off
  });
}

TEST_F(SimulatedPort, V02PartialEraseLeavesOtherPages) {
  Serve(ChipConfig{});
  auto engine = Connect(2);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Handshake(500, 0));
  ASSERT_TRUE(engine->GetVersionAndOrder());
  // Two 32-byte blocks, one in the first page and one at 0x800.
  std::vector<std::uint8_t> zeros(32, 0);
  ASSERT_TRUE(engine->WriteCode(zeros.data(), 0x000, 32));
  ASSERT_TRUE(engine->WriteCode(zeros.data(), 0x800, 32));
  const std::uint8_t page2[] = {16, 17, 18, 19, 20, 21, 22, 23};
  // The expectations below hold if page 16 starts at 0x800, that is with 128-byte pages (16 × 128
  // = 0x800): only the second block is erased back to 0xFF.
  ASSERT_TRUE(engine->EraseCode(page2, 8));
  const ChipMemory m = server->Memory();
  EXPECT_EQ(m.Code[0x000], 0x00);
  EXPECT_EQ(m.Code[0x800], 0xFF);
}

TEST_F(SimulatedPort, V01ProgramsAndFinishes) {
  ChipConfig config;
  config.Generation = 1;
  config.ChipId = 0x5201;
  Serve(config);
  auto engine = Connect(1);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Handshake(500, 0));
  std::uint8_t id[255], len = 0;
  ASSERT_TRUE(engine->GetModel(id, &len));
  ASSERT_EQ(len, 2);
  EXPECT_EQ((id[0] << 8) | id[1], 0x5201);
  const auto code = Pattern(0x1000, 4);
  ASSERT_TRUE(engine->EraseCode(nullptr, 0));
  // 0x1000 bytes go in 32-byte writes, 128 calls at 0, 32, …, 0xFE0; a failure reports its
  // address.
  for (std::uint32_t a = 0; a < code.size(); a += 32)
    ASSERT_TRUE(engine->WriteCode(code.data() + a, a, 32)) << a;
  std::vector<std::uint8_t> optionImage(8192, 0);
  optionImage[0x30] = 0x11;
  optionImage[0x3A] = 0x22;
  for (int i = 0; i < 16; ++i) optionImage[0x80 + i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_TRUE(engine->WriteOption(optionImage.data(), 0x00, 32));
  ASSERT_TRUE(engine->WriteOption(optionImage.data() + 0x80, 0x80, 32));
  ASSERT_TRUE(engine->Finish());
  engine.reset();

  const ChipMemory m = server->Memory();
  // Only the first code.size() bytes of the chip's code are compared.
  EXPECT_TRUE(std::equal(code.begin(), code.end(), m.Code.begin()));
  EXPECT_EQ(m.Option[0x30], 0x11);
  EXPECT_EQ(m.Option[0x3A], 0x22);
  EXPECT_EQ(m.Option[0x90], 0xA0);
}

TEST_F(SimulatedPort, VanishingPortEndsTheCycleAndClosesTheTransport) {
  ChipConfig config;
  // The simulator drops off the link at its third frame, after the handshake and version exchange
  // have succeeded.
  config.Fault.VanishAtFrame = 3;
  Serve(config);
  auto engine = Connect(2);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Handshake(500, 0));
  ASSERT_TRUE(engine->GetVersionAndOrder());
  std::uint8_t b[32]{};
  // The write meets the vanished port and fails; the checks below require the server to record the
  // vanishing and the engine to report its transport closed.
  EXPECT_FALSE(engine->WriteCode(b, 0, 32));
  EXPECT_TRUE(server->Vanished());
  EXPECT_FALSE(engine->IsOpen());
}

TEST_F(SimulatedPort, LostAcknowledgementIsRecoveredByResending) {
  ChipConfig config;
  config.Fault.DropFrames = {3};  // the address frame of the first write
  Serve(config);
  auto engine = Connect(2);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Handshake(500, 0));
  ASSERT_TRUE(engine->GetVersionAndOrder());
  const auto data = Pattern(32, 5);
  // This succeeds only if the engine resends after the lost frame; the pattern must then sit at
  // 0x40 to 0x5F.
  ASSERT_TRUE(engine->WriteCode(data.data(), 0x40, 32));
  const ChipMemory m = server->Memory();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), m.Code.begin() + 0x40));
}

}  // namespace
}  // namespace qzisp::sim
