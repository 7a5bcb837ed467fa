// ISP_V02 over the HID adapter: the combined reply reports of the version,
// model and EEPROM reads, against scripted input reports.
#include <gtest/gtest.h>

#include <atomic>

#include "core/common/crc16.h"
#include "core/protocol/engine_factory.h"
#include "core/protocol/hid_qzisp_v02.h"
#include "core/protocol/qzisp_v01.h"
#include "core/transport/hid.h"
#include "sim/scripted_hid.h"
#include "sim/scripted_transport.h"

namespace qzisp {
namespace {

using sim::Bytes;
using sim::ScriptedHid;

constexpr std::uint8_t kAck = 0x79;

// Pads with zeros to the full report size, so a short head becomes a complete input report.
Bytes Report(Bytes head) {
  head.resize(Hid::kReportSize, 0);
  return head;
}

// 79, n, data, CRC hi, CRC lo, closing byte.
Bytes Combined(const Bytes& data, std::uint8_t closing = kAck) {
  Bytes r{kAck, static_cast<std::uint8_t>(data.size())};
  r.insert(r.end(), data.begin(), data.end());
  // The CRC covers the count and the data but not the leading 79; e.g. Combined({0x12, 0x02,
  // 0x33}) becomes 79 03 12 02 33, CRC high, CRC low, 79.
  const std::uint16_t crc = Crc16(0, r.data() + 1, data.size() + 1);
  r.push_back(static_cast<std::uint8_t>(crc >> 8));
  r.push_back(static_cast<std::uint8_t>(crc));
  r.push_back(closing);
  return Report(r);
}

// An engine on a Hid transport whose device plays scripted reports.
struct Rig {
  // The engine's Hid transport takes ownership of the ScriptedHid; adapter keeps a non-owning
  // pointer for scripting replies and inspecting writes.
  Rig() {
    auto b = std::make_unique<ScriptedHid>();
    adapter = b.get();
    engine = std::make_unique<HIDCQZISPV02V02>(std::make_unique<Hid>(std::move(b)), 0);
    engine->Transport->Open(kHidPort, 0);
  }
  // Presets the order list as if a version read had returned it, so a command can be tested
  // without scripting that read first.
  void Support(const Bytes& orders) {
    std::copy(orders.begin(), orders.end(), engine->Orders);
    engine->OrderCount = static_cast<std::uint8_t>(orders.size());
  }
  // The frames the engine sent, out of their reports.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> frames;
    for (const auto& r : adapter->Written) {
      // Byte 64 of each written report holds the frame length, zero standing for a full 64; the
      // frame starts after byte 0.
      const std::size_t n = r[64] != 0 ? r[64] : 64;
      frames.emplace_back(r.begin() + 1, r.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    }
    return frames;
  }

  ScriptedHid* adapter;
  std::unique_ptr<HIDCQZISPV02V02> engine;
};

struct HidEngine : ::testing::Test, Rig {};

TEST_F(HidEngine, VersionReportGivesVersionAndOrders) {
  // The payload 12 00 02 gives version 0x12 and the orders 00 and 02; Orders[2] must stay zero,
  // and the request goes out once as 01 FE.
  adapter->Reply({Report({0x79, 0x03, 0x12, 0x00, 0x02, 0x96, 0x9D, 0x79})});
  ASSERT_TRUE(engine->GetVersionAndOrder());
  EXPECT_EQ(engine->Version, 0x12);
  EXPECT_EQ(engine->OrderCount, 2);
  EXPECT_EQ(Bytes(engine->Orders, engine->Orders + 3), (Bytes{0x00, 0x02, 0x00}));
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x01, 0xFE}}));
}

// Administrator 1 changes the request to 00 FF; a first report starting 1F causes exactly one
// resend, whose reply supplies orders 02 and 33.
TEST_F(HidEngine, VersionResendsOnceWhenTheFirstReportIsNoAck) {
  engine->Administrator = 1;
  adapter->Reply({Report({0x1F})});
  adapter->Reply({Combined({0x12, 0x02, 0x33})});
  ASSERT_TRUE(engine->GetVersionAndOrder());
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x00, 0xFF}, {0x00, 0xFF}}));
  EXPECT_TRUE(engine->IsOrderSupported(0x33));
}

TEST(HidEngineVersion, BrokenReportsFailAndKeepTheOrders) {
  Bytes badCrc = Combined({0x12, 0x02});
  // Index 4 is the CRC high byte of 79 02 12 02 CRC CRC 79.
  badCrc[4] ^= 0x01;
  Bytes tooLong = Combined(Bytes(59, 0x02));
  tooLong[1] = 60;  // the closing byte would lie beyond the report
  const struct {
    const char* what;
    std::vector<Bytes> reports;  // one per send; an empty one is a time-out
  } cases[] = {
      {"wrong CRC", {badCrc}},
      {"wrong closing byte", {Combined({0x12, 0x02}, 0x1F)}},
      {"no version byte", {Combined({})}},
      {"count beyond the report", {tooLong}},
      {"no acknowledgement twice", {Report({0x1F}), Report({0x00})}},
      {"silence", {Bytes{}, Bytes{}}},
      {"short reports", {Bytes{0x79, 0x03, 0x12, 0x00, 0x02, 0x96, 0x9D, 0x79}, Bytes{0x79}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    // A one-command list lets the check below show that a failed read leaves the orders untouched.
    rig.Support({0x02});
    // Each entry is one report; the short-report case bypasses Report, so its reports are shorter
    // than Hid::kReportSize.
    for (const auto& r : c.reports) rig.adapter->Reply({r});
    rig.adapter->Reply({Combined({0x99, 0x11})});  // a third send would find this
    EXPECT_FALSE(rig.engine->GetVersionAndOrder()) << c.what;
    EXPECT_EQ(rig.engine->OrderCount, 1) << c.what;
    // Whatever the failure, at most the first send and one resend go out.
    EXPECT_LE(rig.Frames().size(), 2u) << c.what;
  }
}

TEST_F(HidEngine, ModelReportNeedsItsClosingAck) {
  Support({0x02});
  std::uint8_t name[256]{}, len = 0;
  const Bytes text{'Q', 'Z', '5', '2'};
  // Closing byte 00 instead of 79 fails the read, and the frame count below shows it is not
  // resent.
  adapter->Reply({Combined(text, 0x00)});
  EXPECT_FALSE(engine->GetModel(name, &len));

  adapter->Reply({Combined(text)});
  ASSERT_TRUE(engine->GetModel(name, &len));
  EXPECT_EQ(Bytes(name, name + len), text);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x02, 0xFD}, {0x02, 0xFD}}));
}

TEST_F(HidEngine, ModelSendsItsCommandFiveTimesAtMost) {
  Support({0x02});
  std::uint8_t name[256], len = 0;
  // Four non-acknowledging reports and a time-out use up the five sends; the good reply queued
  // last is never asked for.
  for (int i = 0; i < 4; ++i) adapter->Reply({Report({0x1F})});
  adapter->Reply({});
  adapter->Reply({Combined({'X'})});
  EXPECT_FALSE(engine->GetModel(name, &len));
  EXPECT_EQ(Frames().size(), 5u);
}

TEST_F(HidEngine, ModelNeedsTheCommandInTheList) {
  std::uint8_t name[256], len = 0;
  adapter->Reply({Combined({'X'})});
  EXPECT_FALSE(engine->GetModel(name, &len));
  // Refused before any report is written, since 0x02 is absent from the empty order list.
  EXPECT_TRUE(adapter->Written.empty());
}

TEST_F(HidEngine, EepromDataIsTheReportAfterTheLengthFrame) {
  Support({0x33});
  adapter->Reply({Report({kAck})});
  adapter->Reply({Report({kAck})});
  // The data ride in the report that acknowledges the length frame; only four bytes are copied, so
  // the trailing 55 is ignored and buf[4] keeps 0x11.
  adapter->Reply({Report({kAck, 0xDE, 0xAD, 0xBE, 0xEF, 0x55})});
  std::uint8_t buf[5] = {0, 0, 0, 0, 0x11};
  ASSERT_TRUE(engine->ReadEEPROM(buf, 0x0104, 4));
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x11}));
  // Command 33 CC, the two-byte address 0x0104 with two more bytes, then the length frame starting
  // with the count 4.
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{{0x33, 0xCC}, {0x01, 0x04, 0x73, 0xB5}, {0x04, 0x40, 0x84}}));
}

TEST_F(HidEngine, EepromReportWithoutAckFails) {
  Support({0x33});
  adapter->Reply({Report({kAck})});
  adapter->Reply({Report({kAck})});
  adapter->Reply({Report({0x1F, 0xDE, 0xAD, 0xBE, 0xEF})});
  std::uint8_t buf[4]{};
  EXPECT_FALSE(engine->ReadEEPROM(buf, 0, 4));
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0));
}

TEST_F(HidEngine, EepromReadLongerThanAReportIsRefusedUnsent) {
  Support({0x33});
  std::uint8_t buf[255];
  // A 64-byte read is refused before anything is written.
  EXPECT_FALSE(engine->ReadEEPROM(buf, 0, 64));
  EXPECT_TRUE(adapter->Written.empty());
}

TEST_F(HidEngine, CodeReadTakesOneReportPerAckAndOneForTheData) {
  Support({0x31});
  Bytes data(32);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
  adapter->Reply({Report({kAck})});
  adapter->Reply({Report({kAck})});
  // Unlike the EEPROM read, the third send is answered by two reports: the acknowledgement, then a
  // separate report holding the 32 data bytes.
  adapter->Reply({Report({kAck}), Report(data)});
  std::uint8_t buf[32]{};
  ASSERT_TRUE(engine->ReadCode(buf, 0x1000, 32));
  EXPECT_EQ(Bytes(buf, buf + 32), data);
  // Four report reads for three frames: one per acknowledgement plus one for the data.
  EXPECT_EQ(adapter->Reads, 4);
  EXPECT_EQ(Frames().size(), 3u);
}

TEST(HidEngineFactory, PortOfTheHidAdapterGetsTheHidEngine) {
  EngineSettings s;
  s.Port = kHidPort;
  s.IsAdapter = true;
  s.ModelBaudRate = 115200;
  s.Administrator = 1;
  // Port kHidPort with IsAdapter set yields the HID engine on a Hid transport, left closed, with
  // baud rate and Administrator taken from the settings.
  auto hid = MakeEngine(s);
  auto* e = dynamic_cast<HIDCQZISPV02V02*>(hid.get());
  ASSERT_NE(e, nullptr);
  EXPECT_NE(dynamic_cast<Hid*>(e->Transport.get()), nullptr);
  EXPECT_FALSE(e->IsOpen());
  EXPECT_EQ(e->BaudRate, 115200u);
  EXPECT_EQ(e->Administrator, 1);

  // A given transport still wins, as for the serial engines.
  auto given = MakeEngine(s, std::make_unique<sim::ScriptedTransport>());
  ASSERT_NE(dynamic_cast<HIDCQZISPV02V02*>(given.get()), nullptr);
  EXPECT_NE(dynamic_cast<sim::ScriptedTransport*>(given->Transport.get()), nullptr);

  // Any other port gives neither the HID engine nor a Hid transport.
  s.Port = 3;
  auto serial = MakeEngine(s);
  EXPECT_EQ(dynamic_cast<HIDCQZISPV02V02*>(serial.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Hid*>(serial->Transport.get()), nullptr);

  s.Port = kHidPort;
  s.IspVersion = 1;  // the first generation has no HID variant
  auto v1 = MakeEngine(s);
  EXPECT_NE(dynamic_cast<CQZISPV01*>(v1.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Hid*>(v1->Transport.get()), nullptr);
}

}  // namespace
}  // namespace qzisp
