// ISP_V01 engine against scripted chip answers.
#include <gtest/gtest.h>

#include <atomic>

#include "core/protocol/qzisp_v01.h"
#include "sim/scripted_transport.h"

namespace qzisp {
namespace {

using sim::Bytes;
using sim::ScriptedTransport;

Bytes Answer(std::uint16_t status = 0x9000) {
  // 46 B9 68 00, target id 5A A5, status at 8..9, chip id 12 34 at 12..13.
  return {0x46,
          0xB9,
          0x68,
          0x00,
          0x5A,
          0xA5,
          0,
          0,
          static_cast<std::uint8_t>(status >> 8),
          static_cast<std::uint8_t>(status),
          0,
          0,
          0x12,
          0x34,
          0,
          0,
          0x16};
}
// Used for every reply after the answer; only byte 0 and the status at 8..9 are set.
Bytes Reply(std::uint16_t status = 0x9000) {
  Bytes r(15, 0);
  r[0] = 0x46;
  r[8] = static_cast<std::uint8_t>(status >> 8);
  r[9] = static_cast<std::uint8_t>(status);
  return r;
}

class V01Test : public ::testing::Test {
 protected:
  V01Test() {
    auto t = std::make_unique<ScriptedTransport>();
    chip = t.get();
    engine = std::make_unique<CQZISPV01>(std::move(t));
    engine->StopFlag = &stop;
    engine->OffOnTime = 0;
  }
  // Queues the answer and the five connect replies a successful Handshake consumes, then clears
  // the record so a test sees only its own frames.
  void Connect() {
    chip->Reply(Answer());
    for (int i = 0; i < 5; ++i) chip->Reply(Reply());
    ASSERT_TRUE(engine->Handshake(500, 0));
    chip->Writes.clear();
  }
  ScriptedTransport* chip;
  std::unique_ptr<CQZISPV01> engine;
  std::atomic<int> stop{0};
};

TEST_F(V01Test, SyncRequestFollowsVoltage) {
  for (auto [voltage, request] :
       {std::pair{1, Bytes{0x7F, 0x5B, 0x24}}, std::pair{0, Bytes{0x7F, 0x5A, 0x25}}}) {
    auto t = std::make_unique<ScriptedTransport>();
    auto* c = t.get();
    CQZISPV01 e(std::move(t));
    // With one try and no scripted reply, the engine writes exactly one sync request, whose bytes
    // depend on the voltage argument.
    e.Handshake(1, static_cast<std::uint8_t>(voltage));
    ASSERT_EQ(c->Writes.size(), 1u);
    EXPECT_EQ(c->Writes[0], request);
  }
}

TEST_F(V01Test, HandshakeReadsChipInfoAndConnectsFiveTimes) {
  chip->Reply(Answer());
  for (int i = 0; i < 5; ++i) chip->Reply(Reply());
  ASSERT_TRUE(engine->Handshake(500, 1));
  // ChipInfo takes the chip id from answer bytes 12..13, then the target id from 4..5.
  EXPECT_EQ(engine->ChipInfo[0], 0x12);
  EXPECT_EQ(engine->ChipInfo[1], 0x34);
  EXPECT_EQ(engine->ChipInfo[2], 0x5A);
  EXPECT_EQ(engine->ChipInfo[3], 0xA5);
  ASSERT_EQ(chip->Writes.size(), 6u);
  // Byte 11 is the XOR of all bytes before it (the zero bytes leave it unchanged), followed by
  // 0x16.
  const Bytes connect{0x46, 0xB9, 0x6A, 0x00, 0x5A, 0xA5,
                      0x00, 0x80, 0x00, 0x00, 0x00, 0x46 ^ 0xB9 ^ 0x6A ^ 0x5A ^ 0xA5 ^ 0x80,
                      0x16};
  for (int i = 1; i < 6; ++i) EXPECT_EQ(chip->Writes[i], connect);
  std::uint8_t out[255]{}, len = 0;
  // GetModel returns the two chip-id bytes, not a name.
  ASSERT_TRUE(engine->GetModel(out, &len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x34);
}

TEST_F(V01Test, HandshakeRefusesABadAnswerOrConnectStatus) {
  Bytes wrongHead = Answer();
  // Byte 2 goes from 68 to 6A, so the answer's head no longer matches.
  wrongHead[2] = 0x6A;
  struct Case {
    const char* what;
    Bytes answer;
    std::uint16_t connectStatus;
  } cases[] = {{"answer head", wrongHead, 0x9000},
               {"answer status", Answer(0x6A80), 0x9000},
               {"connect status", Answer(), 0x6D00}};
  for (const auto& c : cases) {
    auto t = std::make_unique<ScriptedTransport>();
    auto* tc = t.get();
    CQZISPV01 e(std::move(t));
    tc->Reply(c.answer);
    for (int i = 0; i < 5; ++i) tc->Reply(Reply(c.connectStatus));
    EXPECT_FALSE(e.Handshake(1, 0)) << c.what;
  }
}

TEST_F(V01Test, WrongFirstByteKeepsTryingWithPowerCycles) {
  // Nineteen one-byte answers with the wrong first byte are rejected; the twentieth try succeeds,
  // after two DTR off/on cycles in between.
  for (int i = 0; i < 19; ++i) chip->Reply({0x00});
  chip->Reply(Answer());
  for (int i = 0; i < 5; ++i) chip->Reply(Reply());
  EXPECT_TRUE(engine->Handshake(500, 0));
  EXPECT_EQ(chip->Escapes, (std::vector<std::uint32_t>{kClrDtr, kSetDtr, kClrDtr, kSetDtr}));
}

TEST_F(V01Test, WriteCodeFrame) {
  Connect();
  chip->Reply(Reply());
  Bytes data(32, 0xC3);
  ASSERT_TRUE(engine->WriteCode(data.data(), 0x0120, 32));
  ASSERT_EQ(chip->Writes.size(), 1u);
  const Bytes& f = chip->Writes[0];
  // 32 data bytes plus 19 bytes of framing; the address 0x0120 sits high byte first at 12..13 and
  // the length 0x20 at 15.
  ASSERT_EQ(f.size(), 51u);
  EXPECT_EQ(f[9], 0x26);
  EXPECT_EQ(f[12], 0x01);
  EXPECT_EQ(f[13], 0x20);
  EXPECT_EQ(f[15], 0x20);
  EXPECT_EQ(f[7], 0x00);
  std::uint8_t x = 0;
  // The check byte at 49 is the XOR of bytes 0..48, ahead of the closing 0x16.
  for (std::size_t i = 0; i < 49; ++i) x ^= f[i];
  EXPECT_EQ(f[49], x);
  EXPECT_EQ(f[50], 0x16);
}

TEST_F(V01Test, WriteOptionFrames) {
  Connect();
  std::uint8_t option[256];
  // Each option byte equals its offset, so the expected bytes below show which offsets each frame
  // carries.
  for (int i = 0; i < 256; ++i) option[i] = static_cast<std::uint8_t>(i);

  chip->Reply(Reply());
  ASSERT_TRUE(engine->WriteOption(option + 0x80, 0x80, 32));
  ASSERT_EQ(chip->Writes.size(), 1u);
  const Bytes& high = chip->Writes[0];
  ASSERT_EQ(high.size(), 45u);
  EXPECT_EQ(high[7], 0x8E);
  // The upper half goes in one 45-byte frame: bytes 10..25 are zero and byte 26 holds
  // option[0x80].
  for (int i = 10; i <= 25; ++i) EXPECT_EQ(high[i], 0) << i;
  EXPECT_EQ(high[26], 0x80);

  chip->Writes.clear();
  chip->Reply(Reply());
  chip->Reply(Reply());
  ASSERT_TRUE(engine->WriteOption(option, 0x00, 32));
  ASSERT_EQ(chip->Writes.size(), 2u);
  const Bytes settings(chip->Writes[0].begin() + 10, chip->Writes[0].begin() + 20);
  EXPECT_EQ(chip->Writes[0][7], 0x8D);
  // The first frame gathers offsets 30, 31, 39, 38, 32 and 3A into fixed places; the second
  // carries offsets 0..15 as they stand.
  EXPECT_EQ(settings, (Bytes{0x30, 0x31, 0x39, 0x38, 0, 0, 0, 0x32, 0x3A, 0}));
  EXPECT_EQ(chip->Writes[1][7], 0x8F);
  EXPECT_EQ(Bytes(chip->Writes[1].begin() + 10, chip->Writes[1].begin() + 26),
            Bytes(option, option + 16));
}

TEST_F(V01Test, FinishFrameAndFailedStatus) {
  // Without Connect the target id bytes 4..5 are zero, so the XOR check at 11 comes out 0x95;
  // status 6F00 makes Finish fail.
  chip->Reply(Reply(0x6F00));
  EXPECT_FALSE(engine->Finish());
  EXPECT_EQ(chip->Writes[0],
            (Bytes{0x46, 0xB9, 0x6A, 0x00, 0x00, 0x82, 0x00, 0x82, 0x00, 0x00, 0x00, 0x95, 0x16}));
}

TEST_F(V01Test, OperationsWithoutTraffic) {
  std::uint8_t buf[64]{};
  // None of these calls touch the chip: some report success outright, the rest fail, and no write
  // reaches the transport.
  EXPECT_TRUE(engine->GetVersionAndOrder());
  EXPECT_TRUE(engine->EraseOption(nullptr, 0));
  EXPECT_FALSE(engine->ReadCode(buf, 0, 32));
  EXPECT_FALSE(engine->ReadOption(buf, 0, 32));
  EXPECT_FALSE(engine->ReadEEPROM(buf, 0, 4));
  EXPECT_TRUE(engine->Reserved());
  EXPECT_FALSE(engine->WriteEEPROM(buf, 0, 4));
  EXPECT_FALSE(engine->FinishAlt());
  EXPECT_TRUE(chip->Writes.empty());
}

TEST_F(V01Test, EraseSendsItsPayloadAndNeedsTheWholeReply) {
  Connect();
  Bytes shortReply = Reply();
  // At 14 bytes the reply is one byte short and is not accepted.
  shortReply.pop_back();
  chip->Reply(shortReply);
  EXPECT_FALSE(engine->EraseCode(nullptr, 0));
  ASSERT_EQ(chip->Writes.size(), 1u);
  EXPECT_EQ(Bytes(chip->Writes[0].begin() + 7, chip->Writes[0].begin() + 15),
            (Bytes{0x84, 0x00, 0x05, 0xFE, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(V01Test, OversizedCodePieceIsRefused) {
  std::uint8_t data[255]{};
  // 242 bytes are refused before any frame goes out.
  EXPECT_FALSE(engine->WriteCode(data, 0, 242));
  EXPECT_TRUE(chip->Writes.empty());
}

}  // namespace
}  // namespace qzisp
