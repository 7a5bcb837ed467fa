// ISP_V02 engine against scripted chip answers: what the program sent, what
// the chip answered, what the program concluded.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/common/crc16.h"
#include "core/protocol/qzisp_v02.h"
#include "sim/scripted_transport.h"

namespace qzisp {
namespace {

using sim::Bytes;
using sim::ScriptedTransport;

constexpr std::uint8_t kAck = 0x79;
constexpr std::uint8_t kNack = 0x1F;

// n, data, CRC high, CRC low.
Bytes Counted(const Bytes& data) {
  Bytes f{static_cast<std::uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  // The CRC runs over the count and the data, high byte first; e.g. {0x12, 0x00, 0x02} gives 03 12
  // 00 02 96 9D.
  std::uint16_t crc = Crc16(0, f.data(), f.size());
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  f.push_back(static_cast<std::uint8_t>(crc));
  return f;
}

class V02Test : public ::testing::Test {
 protected:
  V02Test() {
    auto t = std::make_unique<ScriptedTransport>();
    chip = t.get();
    engine = std::make_unique<CQZISPV02>(std::move(t), 0);
    engine->StopFlag = &stop;
  }
  // Presets the order list directly; commands outside it are refused without traffic.
  void Support(const Bytes& orders) {
    std::copy(orders.begin(), orders.end(), engine->Orders);
    engine->OrderCount = static_cast<std::uint8_t>(orders.size());
  }
  void SupportAll() {
    // Allows every command the tests use, so only each test's scripted replies decide the outcome.
    Support({0x02, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33, 0x91, 0x92});
  }

  ScriptedTransport* chip;
  std::unique_ptr<CQZISPV02> engine;
  std::atomic<int> stop{0};
};

TEST_F(V02Test, HandshakeSynchronisesThenSeesTwoSyncedAnswers) {
  // A time-out, then the first acknowledgement synchronises; the next two answers, here
  // non-acknowledgements, count as synced and end the handshake after four 7F sends.
  chip->Reply({});
  chip->Reply({kAck});
  chip->Reply({kNack});
  chip->Reply({kNack});
  EXPECT_TRUE(engine->Handshake(500, 0));
  EXPECT_EQ(chip->Writes, (std::vector<Bytes>{{0x7F}, {0x7F}, {0x7F}, {0x7F}}));
}

TEST_F(V02Test, HandshakeFailsWhenTheChipNeverAnswersSynced) {
  chip->Reply({kAck});
  EXPECT_FALSE(engine->Handshake(4, 0));
  // One synchronising send, then the first pass's four tries.
  EXPECT_EQ(chip->Writes.size(), 5u);
}

// Twenty silent tries send one 7F each, with a DTR clear/set pair on every tenth, two pairs in
// all.
TEST_F(V02Test, HandshakePowerCyclesEveryTenthTry) {
  engine->OffOnTime = 0;
  EXPECT_FALSE(engine->Handshake(20, 0));
  EXPECT_EQ(chip->Writes.size(), 20u);
  EXPECT_EQ(chip->Escapes, (std::vector<std::uint32_t>{kClrDtr, kSetDtr, kClrDtr, kSetDtr}));
}

// A stop flag already set ends the handshake before the first send.
TEST_F(V02Test, HandshakeStopsAtTheStopFlagWithoutSending) {
  stop = 1;
  EXPECT_FALSE(engine->Handshake(500, 0));
  EXPECT_TRUE(chip->Writes.empty());
}

TEST_F(V02Test, VersionCommandFollowsAdministrator) {
  // Administrator 0 sends 01 FE and Administrator 1 sends 00 FF; in every command frame in these
  // tests the second byte is the complement of the first.
  for (auto [admin, frame] : {std::pair{0, Bytes{0x01, 0xFE}}, std::pair{1, Bytes{0x00, 0xFF}}}) {
    auto t = std::make_unique<ScriptedTransport>();
    auto* c = t.get();
    CQZISPV02 e(std::move(t), admin);
    e.GetVersionAndOrder();
    ASSERT_FALSE(c->Writes.empty());
    EXPECT_EQ(c->Writes[0], frame) << "Administrator " << admin;
  }
}

TEST_F(V02Test, VersionReplyFillsVersionAndOrders) {
  Bytes reply{kAck};
  Bytes counted = Counted({0x12, 0x00, 0x02});
  EXPECT_EQ(counted, (Bytes{0x03, 0x12, 0x00, 0x02, 0x96, 0x9D}));
  reply.insert(reply.end(), counted.begin(), counted.end());
  reply.push_back(kAck);
  chip->Reply(reply);
  chip->MaxChunk = 1;  // the reply may trickle in byte by byte
  ASSERT_TRUE(engine->GetVersionAndOrder());
  EXPECT_EQ(engine->Version, 0x12);
  EXPECT_EQ(engine->OrderCount, 2);
  EXPECT_EQ(engine->Orders[0], 0x00);
  EXPECT_EQ(engine->Orders[1], 0x02);
  // Orders[2] stays zero: only n-1 order bytes follow the version byte.
  EXPECT_EQ(engine->Orders[2], 0x00);
}

TEST_F(V02Test, VersionReplyIsRefusedWhenBroken) {
  const Bytes good = Counted({0x12, 0x02, 0x13});
  Bytes swapped = good;
  std::swap(swapped[4], swapped[5]);  // the CRC travels high byte first
  struct Case {
    const char* what;
    Bytes counted;
  } cases[] = {
      {"CRC bytes swapped", swapped},
      {"n = 0", {0x00, 0x00, 0x00}},
      {"too few data bytes", Bytes(good.begin(), good.begin() + 3)},
  };
  for (const auto& c : cases) {
    auto t = std::make_unique<ScriptedTransport>();
    auto* tc = t.get();
    CQZISPV02 e(std::move(t), 0);
    Bytes reply{kAck};
    reply.insert(reply.end(), c.counted.begin(), c.counted.end());
    reply.push_back(kAck);
    tc->Reply(reply);
    EXPECT_FALSE(e.GetVersionAndOrder()) << c.what;
    // A refused reply leaves the order count at zero.
    EXPECT_EQ(e.OrderCount, 0) << c.what;
  }
}

TEST_F(V02Test, EmptyOrderListRefusesEverythingWithoutTraffic) {
  std::uint8_t buf[256]{}, len = 0;
  const std::uint8_t sectors[8]{};
  std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"GetModel", [&] { return engine->GetModel(buf, &len); }},
      {"EraseCode all", [&] { return engine->EraseCode(nullptr, 0); }},
      {"EraseCode list", [&] { return engine->EraseCode(sectors, 8); }},
      {"EraseOption", [&] { return engine->EraseOption(nullptr, 0); }},
      {"ReadCode", [&] { return engine->ReadCode(buf, 0, 32); }},
      {"ReadOption", [&] { return engine->ReadOption(buf, 0, 32); }},
      {"ReadEEPROM", [&] { return engine->ReadEEPROM(buf, 0, 4); }},
      {"WriteCode", [&] { return engine->WriteCode(buf, 0, 32); }},
      {"WriteOption", [&] { return engine->WriteOption(buf, 0, 32); }},
      {"WriteEEPROM", [&] { return engine->WriteEEPROM(buf, 0, 4); }},
      {"Finish", [&] { return engine->Finish(); }},
      {"FinishAlt", [&] { return engine->FinishAlt(); }},
  };
  // Each operation fails with an empty order list, and the check after the loop shows none of them
  // wrote a byte.
  for (auto& [name, op] : ops) EXPECT_FALSE(op()) << name;
  EXPECT_TRUE(chip->Writes.empty());
}

TEST_F(V02Test, ClosedTransportFailsEveryOperationSilently) {
  SupportAll();
  // With the transport reported closed, every call fails before writing, even with all commands
  // allowed.
  chip->Opened = false;
  std::uint8_t buf[256]{}, len = 0;
  EXPECT_FALSE(engine->Handshake(3, 0));
  EXPECT_FALSE(engine->GetVersionAndOrder());
  EXPECT_FALSE(engine->GetModel(buf, &len));
  EXPECT_FALSE(engine->EraseCode(nullptr, 0));
  EXPECT_FALSE(engine->WriteCode(buf, 0, 32));
  EXPECT_FALSE(engine->ReadCode(buf, 0, 32));
  EXPECT_FALSE(engine->Finish());
  EXPECT_TRUE(chip->Writes.empty());
}

TEST_F(V02Test, EraseAllFallsBackToSectorCommand) {
  Support({0x11});
  chip->Reply({kAck});
  chip->Reply({kAck});
  EXPECT_TRUE(engine->EraseCode(nullptr, 0));
  // Without 0x13 in the list, erase-all falls back to command 0x11 followed by the FF 00 frame.
  EXPECT_EQ(chip->Writes, (std::vector<Bytes>{{0x11, 0xEE}, {0xFF, 0x00}}));
}

TEST_F(V02Test, EraseAllPrefersMassErase) {
  SupportAll();
  chip->Reply({kAck});
  chip->Reply({kAck});
  EXPECT_TRUE(engine->EraseCode(nullptr, 0));
  // With 0x13 allowed it wins over 0x11; the FF 00 frame is the same.
  EXPECT_EQ(chip->Writes, (std::vector<Bytes>{{0x13, 0xEC}, {0xFF, 0x00}}));
}

TEST_F(V02Test, EraseSectorListFrame) {
  SupportAll();
  chip->Reply({kAck});
  chip->Reply({kAck});
  const std::uint8_t sectors[] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_TRUE(engine->EraseCode(sectors, 8));
  // The sector frame is the count 8, the eight sector numbers, then two more bytes.
  EXPECT_EQ(chip->Writes,
            (std::vector<Bytes>{
                {0x11, 0xEE}, {0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0F, 0x4C}}));
}

TEST_F(V02Test, EraseOptionUsesItsCommandAndEraseAllFrame) {
  SupportAll();
  chip->Reply({kAck});
  chip->Reply({kAck});
  EXPECT_TRUE(engine->EraseOption(nullptr, 0));
  // Option erase uses 0x12 with the same FF 00 erase-all frame as code.
  EXPECT_EQ(chip->Writes, (std::vector<Bytes>{{0x12, 0xED}, {0xFF, 0x00}}));
}

TEST_F(V02Test, ReadCodeFramesAndData) {
  SupportAll();
  Bytes data(32);
  for (int i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  Bytes last{kAck};
  last.insert(last.end(), data.begin(), data.end());
  chip->Reply({kAck});
  chip->Reply({kAck});
  chip->Reply(last);
  // The transport hands over at most seven bytes at a time, so the 33-byte final answer has to be
  // gathered from five pieces.
  chip->MaxChunk = 7;
  std::uint8_t buf[32]{};
  ASSERT_TRUE(engine->ReadCode(buf, 0x1000, 32));
  // Command 31 CE, the address 0x1000 as four bytes high first plus two more, then the length
  // frame starting with 0x20; the data follow the third acknowledgement.
  EXPECT_EQ(
      chip->Writes,
      (std::vector<Bytes>{{0x31, 0xCE}, {0x00, 0x00, 0x10, 0x00, 0x03, 0x73}, {0x20, 0x24, 0x62}}));
  EXPECT_EQ(Bytes(buf, buf + 32), data);
}

TEST_F(V02Test, ShortAddressReadsAndWrites) {
  SupportAll();
  std::uint8_t buf[4] = {1, 2, 3, 4};
  // One acknowledgement each for the command, address and data frames.
  for (int i = 0; i < 3; ++i) chip->Reply({kAck});
  ASSERT_TRUE(engine->WriteEEPROM(buf, 0x0104, 4));
  EXPECT_EQ(chip->Writes[0], (Bytes{0x23, 0xDC}));
  Bytes addr{0x01, 0x04};
  std::uint16_t crc = Crc16(0, addr.data(), 2);
  addr.push_back(static_cast<std::uint8_t>(crc >> 8));
  addr.push_back(static_cast<std::uint8_t>(crc));
  EXPECT_EQ(chip->Writes[1], addr);
  EXPECT_EQ(chip->Writes[2], Counted({1, 2, 3, 4}));

  chip->Writes.clear();
  chip->Reply({kAck});
  chip->Reply({kAck});
  // For the read, the four data bytes follow the acknowledgement of the third frame.
  chip->Reply({kAck, 9, 8, 7, 6});
  ASSERT_TRUE(engine->ReadOption(buf, 0x20, 4));
  EXPECT_EQ(chip->Writes[0], (Bytes{0x32, 0xCD}));
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{9, 8, 7, 6}));
}

TEST_F(V02Test, WriteCodeFrames) {
  SupportAll();
  Bytes data(32, 0x5A);
  for (int i = 0; i < 3; ++i) chip->Reply({kAck});
  ASSERT_TRUE(engine->WriteCode(data.data(), 0x1000, 32));
  ASSERT_EQ(chip->Writes.size(), 3u);
  EXPECT_EQ(chip->Writes[0], (Bytes{0x21, 0xDE}));
  EXPECT_EQ(chip->Writes[1], (Bytes{0x00, 0x00, 0x10, 0x00, 0x03, 0x73}));
  // Code writes use command 21 and the four-byte address frame, then send the data as a counted
  // frame.
  EXPECT_EQ(chip->Writes[2], Counted(data));
}

TEST_F(V02Test, WaitAckResendsTheLastFrameThreeTimesThenFails) {
  SupportAll();
  // Four non-acknowledgements: the first send and three resends of 91 6E, then failure.
  for (int i = 0; i < 4; ++i) chip->Reply({kNack});
  EXPECT_FALSE(engine->Finish());
  EXPECT_EQ(chip->Writes, (std::vector<Bytes>(4, Bytes{0x91, 0x6E})));
}

TEST_F(V02Test, WaitAckAcceptsTheAckOfAResentFrame) {
  SupportAll();
  chip->Reply({kAck});  // command
  chip->Reply({});      // address frame lost
  chip->Reply({kAck});  // ... and acknowledged when sent again
  chip->Reply({kAck});  // data
  std::uint8_t d[4]{};
  EXPECT_TRUE(engine->WriteEEPROM(d, 0, 4));
  ASSERT_EQ(chip->Writes.size(), 4u);
  // The lost address frame is sent again unchanged, and its later acknowledgement is accepted.
  EXPECT_EQ(chip->Writes[1], chip->Writes[2]);
}

TEST_F(V02Test, AStaleAckDoesNotPassForTheNextFrame) {
  SupportAll();
  chip->Reply({kAck});  // the command's ack; the address frame gets silence
  std::uint8_t d[32]{};
  // The command's acknowledgement must not satisfy the wait for the address frame, so the write
  // fails.
  EXPECT_FALSE(engine->WriteCode(d, 0, 32));
  EXPECT_EQ(chip->Writes.size(), 5u);  // command, then the address frame four times
}

TEST_F(V02Test, StopFlagEndsAnAckWaitAfterAResend) {
  SupportAll();
  // Write index 1 is the first resend of 91 6E; stopping then ends the wait with no further
  // resend.
  chip->OnWrite = [&](std::size_t i) {
    if (i == 1) stop = 1;  // set while the first resend goes out
  };
  EXPECT_FALSE(engine->Finish());
  EXPECT_EQ(chip->Writes.size(), 2u);
}

TEST_F(V02Test, GetModelCopiesTheName) {
  SupportAll();
  Bytes reply{kAck};
  // The counted name QZ52 sits between the leading and closing acknowledgements.
  Bytes counted = Counted({'Q', 'Z', '5', '2'});
  reply.insert(reply.end(), counted.begin(), counted.end());
  reply.push_back(kAck);
  chip->Reply(reply);
  std::uint8_t out[256]{}, len = 0;
  ASSERT_TRUE(engine->GetModel(out, &len));
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "QZ52");
  EXPECT_EQ(chip->Writes[0], (Bytes{0x02, 0xFD}));
}

TEST_F(V02Test, GetModelRefusesABadCrcOrMissingClosingAck) {
  SupportAll();
  Bytes counted = Counted({'Q', 'Z'});
  Bytes badCrc = counted;
  // Flips the low CRC byte.
  badCrc.back() ^= 1;
  for (const auto& [what, body, closing] : {std::tuple{"bad CRC", badCrc, Bytes{kAck}},
                                            std::tuple{"no closing ack", counted, Bytes{}}}) {
    auto t = std::make_unique<ScriptedTransport>();
    auto* c = t.get();
    CQZISPV02 e(std::move(t), 0);
    // Allows only 0x02, which is all GetModel needs.
    e.Orders[0] = 0x02;
    e.OrderCount = 1;
    Bytes reply{kAck};
    reply.insert(reply.end(), body.begin(), body.end());
    reply.insert(reply.end(), closing.begin(), closing.end());
    c->Reply(reply);
    std::uint8_t out[256]{}, len = 0;
    EXPECT_FALSE(e.GetModel(out, &len)) << what;
  }
}

}  // namespace
}  // namespace qzisp
