// The simulated adapter and chip, driven by the real engines over the
// in-process pipe (virtual time, so nothing here waits).
#include <gtest/gtest.h>

#include <atomic>

#include "core/protocol/qzisp_v01.h"
#include "core/protocol/qzisp_v02.h"
#include "sim/sim_pipe.h"

namespace qzisp::sim {
namespace {

// A real engine is driven against the simulated chip through a SimPipe the engine owns. `pipe` is
// a raw pointer for inspecting the chip, valid while `engine` lives. The pipe is opened before the
// engine takes it. Generation 1 selects the V01 engine and any other value selects V02.
struct Session {
  explicit Session(ChipConfig config, std::uint32_t lineBaud = 0) {
    auto p = std::make_unique<SimPipe>(config, lineBaud);
    pipe = p.get();
    pipe->Open(1, 250000);
    if (config.Generation == 1)
      engine = std::make_unique<CQZISPV01>(std::move(p));
    else
      engine = std::make_unique<CQZISPV02>(std::move(p), 0);
    engine->OffOnTime = 0;
    engine->IsAdapter = true;
    engine->BaudRate = 250000;
    engine->StopFlag = &stop;
  }
  // PowerUp(0) selects power code 0x0E. The handshake may try 50 times and is followed by the
  // version and order query, and all later commands rely on this order.
  bool Connect() {
    engine->PowerUp(0);
    return engine->Handshake(50, 0) && engine->GetVersionAndOrder();
  }
  SimPipe* pipe;
  std::unique_ptr<CQzComm> engine;
  std::atomic<int> stop{0};
};

// A default ChipConfig carrying the given faults. Session drives it with the V02 engine unless
// Generation is 1.
ChipConfig V02(Faults f = {}) {
  ChipConfig c;
  c.Fault = std::move(f);
  return c;
}

// Byte i is i*7+seed cut to 8 bits, e.g. seed 1 gives 1, 8, 15, and so on. Since 7 is odd, no
// value repeats within 256 bytes, so a misplaced byte shows.
std::vector<std::uint8_t> Pattern(std::size_t n, int seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return v;
}

TEST(SimChip, V02ProgramsReadsBackAndFinishes) {
  Session s(V02());
  ASSERT_TRUE(s.Connect());
  // Connecting leaves the chip at the rate from the baud command and with 0x0E as the last power
  // byte, both from PowerUp(0).
  EXPECT_EQ(s.pipe->Chip().TargetBaud(), 250000u);
  EXPECT_EQ(s.pipe->Chip().LastPowerByte(), 0x0E);
  std::uint8_t name[256], len = 0;
  ASSERT_TRUE(s.engine->GetModel(name, &len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), len), "QZ52R710T4");

  auto code = Pattern(2048, 1);
  ASSERT_TRUE(s.engine->EraseCode(nullptr, 0));
  for (std::uint32_t a = 0; a < code.size(); a += 32)
    ASSERT_TRUE(s.engine->WriteCode(code.data() + a, a, 32)) << a;
  auto eeprom = Pattern(16, 3);
  for (std::uint32_t a = 0; a < eeprom.size(); a += 4)
    ASSERT_TRUE(s.engine->WriteEEPROM(eeprom.data() + a, a, 4));
  auto option = Pattern(256, 5);
  ASSERT_TRUE(s.engine->EraseOption(nullptr, 0));
  for (std::uint32_t a = 0; a < 256; a += 32)
    ASSERT_TRUE(s.engine->WriteOption(option.data() + a, a, 32));

  std::vector<std::uint8_t> back(code.size());
  for (std::uint32_t a = 0; a < back.size(); a += 32)
    ASSERT_TRUE(s.engine->ReadCode(back.data() + a, a, 32));
  EXPECT_EQ(back, code);
  std::uint8_t e[4];
  // Reads the four EEPROM bytes at address 4, which the second write put there.
  ASSERT_TRUE(s.engine->ReadEEPROM(e, 4, 4));
  EXPECT_EQ(std::vector<std::uint8_t>(e, e + 4),
            std::vector<std::uint8_t>(eeprom.begin() + 4, eeprom.begin() + 8));
  ASSERT_TRUE(s.engine->Finish());

  const ChipMemory& m = s.pipe->Chip().Memory();
  EXPECT_TRUE(std::equal(code.begin(), code.end(), m.Code.begin()));
  // The byte right after the written image still reads 0xFF from the erase.
  EXPECT_EQ(m.Code[code.size()], 0xFF);
  EXPECT_TRUE(std::equal(option.begin(), option.end(), m.Option.begin()));
  EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), m.Eeprom.begin()));
  EXPECT_EQ(s.pipe->Chip().Finishes(), 1u);
  // After the finish the application runs: the boot code no longer answers.
  EXPECT_FALSE(s.engine->Handshake(3, 0));
}

TEST(SimChip, FlashKeepsUnerasedBitsAndSectorEraseIsExact) {
  Session s(V02());
  ASSERT_TRUE(s.Connect());
  std::vector<std::uint8_t> zeros(32, 0x00), ones(32, 0xFF);
  ASSERT_TRUE(s.engine->WriteCode(zeros.data(), 0x400, 32));
  // Flash only clears bits, so writing 0xFF over 0x00 reports success but leaves 0x00.
  ASSERT_TRUE(s.engine->WriteCode(ones.data(), 0x400, 32));  // cannot set bits again
  EXPECT_EQ(s.pipe->Chip().Memory().Code[0x400], 0x00);
  const std::uint8_t sectors[] = {8, 9, 10, 11, 12, 13, 14, 15};  // page 1
  ASSERT_TRUE(s.engine->EraseCode(sectors, 8));
  // Erasing sectors 8 to 15 sets 0x400 back to 0xFF.
  EXPECT_EQ(s.pipe->Chip().Memory().Code[0x400], 0xFF);
}

TEST(SimChip, V02RefusesWhatItDoesNotList) {
  ChipConfig c = V02();
  // The listed orders leave out the commands ReadCode and Finish need, so both are refused below.
  c.Orders = {0x02, 0x11, 0x21};
  Session s(c);
  ASSERT_TRUE(s.Connect());
  ASSERT_TRUE(s.engine->EraseCode(nullptr, 0));  // 0x13 missing: 0x11 with erase-all
  std::uint8_t b[32]{};
  EXPECT_FALSE(s.engine->ReadCode(b, 0, 32));
  EXPECT_FALSE(s.engine->Finish());
}

TEST(SimChip, OutOfRangeAddressIsNotAcknowledged) {
  Session s(V02());
  ASSERT_TRUE(s.Connect());
  std::uint8_t b[32]{};
  // Both addresses lie beyond the simulated memory, so no acknowledgement comes and the writes
  // report failure.
  EXPECT_FALSE(s.engine->WriteCode(b, 0x10000, 32));
  EXPECT_FALSE(s.engine->WriteEEPROM(b, 2046, 4));
}

TEST(SimChip, FaultsShowAsTheEngineSeesThem) {
  // Parses a fault text, fails the test with the parser's error if it is refused, and returns a
  // V02 config with that fault.
  auto withFault = [](const char* text) {
    Faults f;
    std::string error;
    EXPECT_TRUE(ParseFault(text, f, error)) << text << ": " << error;
    return V02(f);
  };
  std::uint8_t b[32]{}, len = 0;
  {
    Session s(withFault("drop=1"));  // the version command is lost once and sent again
    ASSERT_TRUE(s.Connect());
    // The lost first frame is sent again, which makes two frames.
    EXPECT_EQ(s.pipe->Chip().Frames(), 2u);
  }
  {
    // Frames 1 (version) and 2..4: command, address, data of WriteCode.
    Session s(withFault("wrong-ack=3"));
    ASSERT_TRUE(s.Connect());
    EXPECT_TRUE(s.engine->WriteCode(b, 0, 32));
    // Frame 3, the address, gets a wrong acknowledgement and is resent, so WriteCode takes four
    // frames and the total is 5.
    EXPECT_EQ(s.pipe->Chip().Frames(), 5u);  // the address frame went twice
  }
  {
    Session s(withFault("bad-crc=1"));
    s.engine->PowerUp(0);
    ASSERT_TRUE(s.engine->Handshake(50, 0));
    // The sync still succeeds, but a CRC error in the version reply makes the query fail.
    EXPECT_FALSE(s.engine->GetVersionAndOrder());
  }
  {
    Session s(withFault("silent-after-sync"));
    s.engine->PowerUp(0);
    EXPECT_FALSE(s.engine->Handshake(30, 0));
  }
  {
    Session s(withFault("wrong-model"));
    ASSERT_TRUE(s.Connect());
    ASSERT_TRUE(s.engine->GetModel(b, &len));
    EXPECT_NE(std::string(reinterpret_cast<char*>(b), len), "QZ52R710T4");
  }
  {
    Session s(withFault("vanish=3"));
    ASSERT_TRUE(s.Connect());
    EXPECT_FALSE(s.engine->WriteCode(b, 0, 32));
    // The chip vanishes on frame 3 and the engine ends up with the port closed.
    EXPECT_FALSE(s.engine->IsOpen());
  }
  {
    Session s(withFault("cell=0x21"));
    ASSERT_TRUE(s.Connect());
    auto data = Pattern(32, 9);
    // The write at 0x20 covers 0x20 to 0x3F, so b[1] is the faulty cell 0x21 and b[0] is correct.
    ASSERT_TRUE(s.engine->WriteCode(data.data(), 0x20, 32));  // the chip acknowledges ...
    ASSERT_TRUE(s.engine->ReadCode(b, 0x20, 32));
    EXPECT_EQ(b[0], data[0]);
    EXPECT_NE(b[1], data[1]);  // ... but one cell holds something else
  }
  {
    Session slow(withFault("slow=200"));
    slow.engine->PowerUp(0);
    EXPECT_FALSE(slow.engine->Handshake(5, 0));  // answers come after every read gave up
  }
}

TEST(SimChip, FaultSpecifications) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"drop=1", true},
               {"drop=0", false},
               {"drop", false},
               {"wrong-ack=0x10", true},
               {"bad-crc=2", true},
               {"silent-after-sync", true},
               {"silent-after-sync=1", false},
               {"wrong-model", true},
               {"vanish=7", true},
               {"slow=0", true},
               {"slow=-5", false},
               {"slow=1x", false},
               {"cell=0xFFFF", true},
               {"melt", false},
               {"", false}};
  // Counts must be positive, slow must be a plain non-negative number, and flag faults take no
  // value. Unknown names and empty text are refused. The error is empty exactly when parsing
  // succeeds.
  for (const auto& c : cases) {
    Faults f;
    std::string error;
    EXPECT_EQ(ParseFault(c.text, f, error), c.ok) << c.text;
    EXPECT_EQ(error.empty(), c.ok) << c.text;
  }
}

TEST(SimChip, AdapterCommandsAndDeafUnpoweredChip) {
  SimChip chip(V02());
  std::vector<std::uint8_t> out;
  auto send = [&](std::vector<std::uint8_t> bytes) {
    out.clear();
    // The chip is driven directly at the current simulated time, with no pipe or engine in
    // between, and `out` collects its answer.
    chip.Receive(bytes.data(), bytes.size(), SimClock::now(), out);
    return out;
  };
  EXPECT_EQ(send({'2', 'S', 'T', 'O', 'P'}).size(), 1u);
  EXPECT_EQ(send({0x70, 0x00}), (std::vector<std::uint8_t>{0x03}));
  EXPECT_FALSE(chip.Powered());
  // While the chip is unpowered it ignores the sync byte.
  EXPECT_TRUE(send({0x7F}).empty());
  EXPECT_EQ(send({0x70, 0x0D}), (std::vector<std::uint8_t>{0x03}));
  // 0x0F4240 = 1000000, low byte first. The baud command gets no answer, only the new target rate.
  EXPECT_EQ(send({0x31, 0x40, 0x42, 0x0F, 0x00}), std::vector<std::uint8_t>{});
  EXPECT_EQ(chip.TargetBaud(), 1000000u);
  EXPECT_EQ(send({0x7F}), (std::vector<std::uint8_t>{0x79}));
  // Synchronised, 0x31 0xCE is the chip's ReadCode, not a baud command.
  EXPECT_EQ(send({0x31, 0xCE}), (std::vector<std::uint8_t>{0x79}));
  EXPECT_EQ(chip.TargetBaud(), 1000000u);
}

TEST(SimChip, V01ProgramsCodeAndOption) {
  ChipConfig c;
  c.Generation = 1;
  c.ChipId = 0x1234;
  Session s(c);
  s.engine->BaudRate = 56000;
  // PowerUp(1) and handshake voltage 1 must reach the chip as its sync voltage.
  s.engine->PowerUp(1);
  ASSERT_TRUE(s.engine->Handshake(50, 1));
  EXPECT_EQ(s.pipe->Chip().SyncVoltage(), 1);
  std::uint8_t id[255], len = 0;
  ASSERT_TRUE(s.engine->GetModel(id, &len));
  // The model reply carries the chip id high byte first: 0x12, then 0x34.
  EXPECT_EQ((id[0] << 8) | id[1], 0x1234);
  ASSERT_TRUE(s.engine->EraseCode(nullptr, 0));
  auto code = Pattern(1024, 2);
  for (std::uint32_t a = 0; a < code.size(); a += 32)
    ASSERT_TRUE(s.engine->WriteCode(code.data() + a, a, 32));
  auto option = Pattern(8192, 4);  // the option image the task passes pieces of
  // Only the first 256 bytes of the 8192-byte image are sent, in eight 32-byte pieces.
  for (std::uint32_t a = 0; a < 256; a += 32)
    ASSERT_TRUE(s.engine->WriteOption(option.data() + a, a, 32));
  ASSERT_TRUE(s.engine->Finish());
  const ChipMemory& m = s.pipe->Chip().Memory();
  EXPECT_TRUE(std::equal(code.begin(), code.end(), m.Code.begin()));
  EXPECT_EQ(m.Option[0x30], option[0x60 + 0x30]);  // the last low piece sent wins
  EXPECT_EQ(m.Option[0x3A], option[0x60 + 0x3A]);
  EXPECT_EQ(m.Option[0x90], option[0xE0]);
}

TEST(SimChip, LineRateTakesTheWireTime) {
  Session s(V02(), 250000);
  ASSERT_TRUE(s.Connect());
  auto before = s.pipe->Elapsed();
  std::uint8_t b[32]{};
  // One byte takes 40 us at 250000 baud. 43 bytes out plus 3 acknowledgements make 46 bytes, or
  // 1840 us.
  ASSERT_TRUE(s.engine->WriteCode(b, 0, 32));
  // 2 + 6 + 35 bytes out, 3 acknowledgements back, 40 us each.
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::microseconds>(s.pipe->Elapsed() - before).count(),
      46 * 40);
}

}  // namespace
}  // namespace qzisp::sim
