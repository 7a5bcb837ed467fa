// The whole ISP_V02 cycle through the HID engine and the real Hid transport,
// with the simulator's HID adapter and chip on the other side; afterwards the
// chip's memory must hold exactly what was sent.
#include <gtest/gtest.h>

#include "engine_round_trip.h"

#include <algorithm>
#include <atomic>

#include "core/protocol/engine_factory.h"
#include "core/protocol/hid_qzisp_v02.h"
#include "core/transport/hid.h"
#include "sim/sim_hid.h"

namespace qzisp::sim {
namespace {

using test::Pattern;

struct HidAdapter : ::testing::Test {
  // What the task's connection step does, with the simulated adapter in
  // place of the USB device.
  std::unique_ptr<CQzComm> Connect(ChipConfig config) {
    chip = std::make_shared<SimChip>(std::move(config));
    auto backend = std::make_unique<SimHid>(chip);
    adapter = backend.get();
    EngineSettings s;
    s.Port = kHidPort;
    s.IsAdapter = true;
    s.StopFlag = &stop;
    s.OffOnTime = 10;
    auto engine = MakeEngine(s, std::make_unique<Hid>(std::move(backend)));
    if (!engine->Transport->Open(s.Port, engine->BaudRate)) return nullptr;
    if (!engine->Transport->Choice(0)) return nullptr;
    engine->PowerUp(0);
    return engine;
  }
  std::shared_ptr<SimChip> chip;
  SimHid* adapter = nullptr;
  std::atomic<int> stop{0};
};

TEST_F(HidAdapter, ProgramsReadsBackAndFinishes) {
  auto engine = Connect(ChipConfig{});
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(dynamic_cast<HIDCQZISPV02V02*>(engine.get()), nullptr);
  EXPECT_EQ(adapter->Choices(), std::vector<std::uint8_t>{0});
  ASSERT_TRUE(engine->Handshake(500, 0));
  ASSERT_TRUE(engine->GetVersionAndOrder());
  EXPECT_EQ(engine->Version, 0x12);
  std::uint8_t name[256], len = 0;
  ASSERT_TRUE(engine->GetModel(name, &len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), len), "QZ52R710T4");

  const test::WrittenAreas written = test::ProgramAndReadBack(*engine, 0x2000);
  EXPECT_EQ(adapter->QueuedReports(), 0u) << "every report the adapter sent was read";
  engine.reset();

  test::ExpectChipHolds(chip->Memory(), written);
  EXPECT_EQ(chip->Finishes(), 1u);
  EXPECT_EQ(chip->LastPowerByte(), 0x08);  // pass lamp, supply off
}

TEST_F(HidAdapter, LostAndRefusedAcknowledgementsAreResent) {
  ChipConfig config;
  // Chip frames counted from the version request: the model request is
  // lost, its second send refused; the erase command is refused once.
  config.Fault.DropFrames = {2};
  config.Fault.WrongAckFrames = {3, 5};
  auto engine = Connect(config);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Handshake(500, 0));
  ASSERT_TRUE(engine->GetVersionAndOrder());
  std::uint8_t name[256], len = 0;
  ASSERT_TRUE(engine->GetModel(name, &len));
  ASSERT_TRUE(engine->EraseCode(nullptr, 0));
  const auto code = Pattern(64, 4);
  ASSERT_TRUE(engine->WriteCode(code.data(), 0, 32));
  ASSERT_TRUE(engine->WriteCode(code.data() + 32, 32, 32));
  EXPECT_TRUE(std::equal(code.begin(), code.end(), chip->Memory().Code.begin()));
}

TEST_F(HidAdapter, NoDeviceNoEngine) {
  chip = std::make_shared<SimChip>(ChipConfig{});
  auto backend = std::make_unique<SimHid>(chip);
  backend->Present = false;
  Hid hid(std::move(backend));
  EXPECT_FALSE(hid.Open(kHidPort, 0));
  EXPECT_FALSE(hid.IsOpen());
}

}  // namespace
}  // namespace qzisp::sim
