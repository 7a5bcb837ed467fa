/*
 * Flashes a chip over the first-generation ISP protocol. Handshake sends three-byte sync requests
 * until a byte matching the answer head arrives, reads the 17-byte answer, keeps the chip and
 * target identifiers in ChipInfo, then sends five connect requests. Every later request is framed
 * by SendRequest with the target identifier from ChipInfo[2..3] and checked by ReplyOk against a
 * 15-byte reply whose bytes 8 and 9 must form 0x9000. Erase and write requests therefore rely on a
 * handshake having filled ChipInfo; Finish uses a fixed identifier instead.
 */
#include "core/protocol/qzisp_v01.h"

#include <cstring>

#include "core/common/format.h"
#include "core/transport/serial.h"

namespace qzisp {
namespace {

enum class Instr : std::uint8_t {
  Connect = 0x80,         // sent five times after the answer
  Erase = 0x84,           // whole code flash
  WriteCode = 0x00,       // 00 00 AH AL 00 len data
  OptionSettings = 0x8D,  // the option bytes at fixed offsets
  OptionLow = 0x8F,       // 16 bytes
  OptionHigh = 0x8E,      // 16 zero bytes, then 16 bytes
  Finish = 0x82,          // target identifier replaced by 00 82
};

constexpr std::uint8_t kSyncByte = 0x7F;
constexpr std::uint8_t kSync33[] = {0x5B, 0x24};  // after kSyncByte, voltage 1 (3.3 V)
constexpr std::uint8_t kSync50[] = {0x5A, 0x25};  // voltage 0 (5.0 V)
constexpr std::uint8_t kRequestHead[] = {0x46, 0xB9, 0x6A, 0x00};
constexpr std::uint8_t kAnswerHead[] = {0x46, 0xB9, 0x68, 0x00};
constexpr std::uint8_t kTrailer = 0x16;
constexpr std::uint16_t kStatusOk = 0x9000;  // bytes 8 and 9 of every reply
constexpr std::uint8_t kErasePayload[] = {0xFE, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kFinishId[] = {0x00, 0x82};

constexpr std::uint32_t kAnswerLength = 17;
constexpr std::uint32_t kReplyLength = 15;
constexpr std::uint32_t kConnectRepeats = 5;
constexpr std::uint32_t kConnectReplyReads = 20;
constexpr std::uint32_t kReplyReads = 50;  // erase, write, finish
constexpr std::uint32_t kRequestOverhead = 13;

constexpr std::uint8_t operator+(Instr i) {
  return static_cast<std::uint8_t>(i);
}

}  // namespace

CQZISPV01::CQZISPV01(std::unique_ptr<UsbInterface> transport)
    : CQzComm(transport ? std::move(transport) : std::make_unique<Serial>()) {
  BaudRate = kBaudRate;
}

bool CQZISPV01::SendRequest(std::uint8_t instruction, std::uint8_t id0, std::uint8_t id1,
                            const std::uint8_t* payload, std::uint32_t n) {
  // A frame is 10 header bytes, the payload, a zero byte, the checksum and the trailer, so n = 0
  // gives a 13-byte frame.
  if (n + kRequestOverhead > kFrameBufferSize) return false;
  std::uint8_t* f = TxFrame;
  std::memcpy(f, kRequestHead, sizeof kRequestHead);
  f[4] = id0;
  f[5] = id1;
  f[6] = 0x00;
  f[7] = instruction;
  f[8] = 0x00;
  f[9] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(f + 10, payload, n);
  f[10 + n] = 0x00;
  std::uint8_t x = 0;
  // The XOR runs over bytes 0 to 10 + n, the zero byte included; with n = 0 that is bytes 0..10,
  // the checksum lands at 11 and the trailer at 12.
  for (std::uint32_t i = 0; i <= 10 + n; ++i) x ^= f[i];
  f[11 + n] = x;
  f[12 + n] = kTrailer;
  return SendFrame(TxFrame, n + kRequestOverhead);
}

bool CQZISPV01::ReplyOk(std::uint32_t reads) {
  if (!ReadExact(RxFrame, kReplyLength, reads)) return false;
  // Every reply opens with the answer's first byte: bytes that do not were
  // left over from an earlier exchange, and this is not the chip's reply.
  if (RxFrame[0] != kAnswerHead[0]) return false;
  // The status word is read high byte first, so success means byte 8 is 0x90 and byte 9 is 0x00.
  return ((RxFrame[8] << 8) | RxFrame[9]) == kStatusOk;
}

bool CQZISPV01::Handshake(std::uint32_t tries, std::uint8_t voltage) {
  // Any nonzero voltage selects the 3.3 V tail; only 0 selects 5.0 V.
  const std::uint8_t* tail = voltage != 0 ? kSync33 : kSync50;
  const std::uint8_t request[] = {kSyncByte, tail[0], tail[1]};
  bool answered = false;
  std::uint32_t sent = 0;
  const auto start = Time().Now();
  for (std::uint32_t i = 1; i <= tries; ++i) {
    if (!BeginHandshakeTry(i)) return false;
    if (!SendFrame(request, sizeof request)) {
      if (!StopRequested())
        ReplyFault = Format(Say("第%u个同步请求无法发送：端口故障",
                                "sync request %u could not be sent: the port failed"),
                            i);
      return false;
    }
    ++sent;
    // Each try waits up to 1000 ms for one byte. Only the first byte of the answer head ends the
    // loop; the other 16 bytes are read after it.
    Transport->Read(RxFrame, 1, 1000);
    if (RxFrame[0] == kAnswerHead[0]) {
      answered = true;
      break;
    }
  }
  if (!answered) {
    if (!StopRequested())
      ReplyFault = Format(
          Say("%u个同步请求在%lld毫秒内无应答", "no answer to %u sync requests in %lld ms"), sent,
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(Time().Now() - start).count()));
    return false;
  }

  // RxFrame[0] already holds the answer's first byte, so the remaining 16 bytes are stored behind
  // it.
  if (!ReadWithin(RxFrame + 1, kAnswerLength - 1, ReplyWait(kAnswerLength - 1))) return false;
  // A late adapter: the answer may belong to an earlier request, and the
  // later ones' answers are still on their way. None of them may pass for
  // the reply to a connect.
  if (sent > 1) Settle(ReplyWait(kAnswerLength));
  if (std::memcmp(RxFrame, kAnswerHead, sizeof kAnswerHead) != 0) return false;
  if (((RxFrame[8] << 8) | RxFrame[9]) != kStatusOk) return false;
  // Answer bytes 12 and 13 become the chip identifier, and bytes 4 and 5 become the target
  // identifier that SendRequest writes back at offsets 4 and 5 of every request.
  ChipInfo[0] = RxFrame[12];
  ChipInfo[1] = RxFrame[13];
  ChipInfo[2] = RxFrame[4];
  ChipInfo[3] = RxFrame[5];

  // Each of the five connect requests must get an ok reply within 20 reads; the first failure ends
  // the handshake.
  for (std::uint32_t i = 0; i < kConnectRepeats; ++i) {
    if (!SendRequest(+Instr::Connect, ChipInfo[2], ChipInfo[3], nullptr, 0)) return false;
    if (!ReplyOk(kConnectReplyReads)) return false;
  }
  return true;
}

bool CQZISPV01::GetModel(std::uint8_t* out, std::uint8_t* outLength) {
  if (out == nullptr || outLength == nullptr) return false;
  *outLength = 2;
  out[0] = ChipInfo[0];
  out[1] = ChipInfo[1];
  return true;
}

// The sector list is ignored: the request always carries the fixed payload for the whole code
// flash.
bool CQZISPV01::EraseCode(const std::uint8_t*, std::uint8_t) {
  if (!SendRequest(+Instr::Erase, ChipInfo[2], ChipInfo[3], kErasePayload, sizeof kErasePayload))
    return false;
  return ReplyOk(kReplyReads);
}

bool CQZISPV01::WriteCode(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) {
  // 241 keeps the frame within 260 bytes: 6 + 241 payload bytes plus 13 overhead bytes gives 260.
  if (data == nullptr || length > kMaxWriteLength) return false;
  std::uint8_t payload[6 + 255];
  payload[0] = 0x00;
  payload[1] = 0x00;
  // Only the low 16 bits of the address go out, high byte first; 0x1234 is sent as 12 34.
  payload[2] = static_cast<std::uint8_t>(address >> 8);
  payload[3] = static_cast<std::uint8_t>(address);
  payload[4] = 0x00;
  payload[5] = length;
  std::memcpy(payload + 6, data, length);
  if (!SendRequest(+Instr::WriteCode, ChipInfo[2], ChipInfo[3], payload, 6u + length)) return false;
  return ReplyOk(kReplyReads);
}

bool CQZISPV01::WriteOption(const std::uint8_t* data, std::uint32_t address, std::uint8_t) {
  if (data == nullptr) return false;
  // Below 0x80 two requests go out, settings and then the low block, and both must get an ok
  // reply.
  if (address < 0x80) {
    // Bytes 0x39 and 0x38 go out in that order, and zeros fill the fixed positions between the
    // taken bytes.
    const std::uint8_t settings[] = {data[0x30], data[0x31], data[0x39], data[0x38], 0x00,
                                     0x00,       0x00,       data[0x32], data[0x3A], 0x00};
    if (!SendRequest(+Instr::OptionSettings, ChipInfo[2], ChipInfo[3], settings, sizeof settings))
      return false;
    if (!ReplyOk(kReplyReads)) return false;
    if (!SendRequest(+Instr::OptionLow, ChipInfo[2], ChipInfo[3], data, 16)) return false;
    return ReplyOk(kReplyReads);
  }
  // The high block's payload is 32 bytes: 16 zeros, then data[0..15].
  std::uint8_t block[32]{};
  std::memcpy(block + 16, data, 16);
  if (!SendRequest(+Instr::OptionHigh, ChipInfo[2], ChipInfo[3], block, sizeof block)) return false;
  return ReplyOk(kReplyReads);
}

bool CQZISPV01::Finish() {
  // The fixed identifier 00 82 replaces ChipInfo, so this request does not depend on the
  // handshake's answer.
  if (!SendRequest(+Instr::Finish, kFinishId[0], kFinishId[1], nullptr, 0)) return false;
  // After a stop, the request has gone out but its reply is not awaited.
  if (StopRequested()) return false;
  return ReplyOk(kReplyReads);
}

}  // namespace qzisp
