#include "core/protocol/qzisp_v02.h"

#include <algorithm>
#include <cstring>

#include "core/common/format.h"
#include "core/transport/serial.h"

namespace qzisp {
namespace {

constexpr std::uint8_t kSync = 0x7F;                     // host's synchronisation byte
constexpr std::uint8_t kAck = 0x79;                      // acknowledgement; first answer to kSync
constexpr std::uint8_t kSynced = 0x1F;                   // answer to kSync once synchronised
constexpr std::uint8_t kEraseAllFrame[] = {0xFF, 0x00};  // no CRC

// The chip's own time to erase the code flash, on top of the adapter's
// lateness.
constexpr std::chrono::milliseconds kEraseTime{200};
constexpr std::uint32_t kMaxResends = 3;  // a frame goes out at most four times

}  // namespace

CQZISPV02::CQZISPV02(std::unique_ptr<UsbInterface> transport, int administrator)
    : CQzComm(transport ? std::move(transport) : std::make_unique<Serial>()),
      Administrator(administrator) {}

bool CQZISPV02::Handshake(std::uint32_t tries, std::uint8_t) {
  // Until the chip answers, sync bytes go out at the handshake's own pace
  // (the chip may not be powered yet); each one the chip heard is answered,
  // so when more than one went out, answers may still be on their way.
  bool synchronised = false;
  std::uint32_t sent = 0;
  const auto start = Time().Now();
  for (std::uint32_t i = 1; i <= tries; ++i) {
    if (!BeginHandshakeTry(i)) return false;
    TxFrame[0] = kSync;
    if (!SendFrame(TxFrame, 1)) {
      if (!StopRequested())
        ReplyFault = Format(Say("第%u个同步字节无法发送：端口故障",
                                "sync byte %u could not be sent: the port failed"),
                            i);
      return false;
    }
    ++sent;
    Transport->Read(RxFrame, 1, 1000);
    if (RxFrame[0] == kAck) {
      synchronised = true;
      break;
    }
  }
  if (!synchronised) {
    if (!StopRequested())
      ReplyFault = Format(
          Say("%u个同步字节在%lld毫秒内无应答", "no answer to %u sync bytes in %lld ms"), sent,
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(Time().Now() - start).count()));
    return false;
  }
  if (sent > 1) Settle(ReplyWait(1));

  // The chip is there now: each pass waits out a late adapter's answer and
  // tries as often as a frame is sent again elsewhere.
  const std::uint32_t passTries = std::min<std::uint32_t>(tries, kMaxResends + 1);
  for (int pass = 0; pass < 2; ++pass) {
    bool answered = false;
    for (std::uint32_t i = 0; i < passTries && !answered; ++i) {
      if (!IsOpen() || StopRequested()) return false;
      RxFrame[0] = 0;
      TxFrame[0] = kSync;
      if (!SendFrame(TxFrame, 1)) {
        ReplyFault =
            Say("同步字节无法发送：端口故障", "a sync byte could not be sent: the port failed");
        return false;
      }
      answered = ReadWithin(RxFrame, 1, ReplyWait(1)) && RxFrame[0] == kSynced;
      // Whatever came instead (or late) is no answer to the next one.
      if (!answered) Settle(ReplyWait(1));
    }
    if (!answered) {
      ReplyFault =
          Format(Say("同步字节在%d毫秒内无应答", "no answer to the sync byte within %d ms"),
                 static_cast<int>(ReplyWait(1).count()));
      return false;
    }
  }
  return true;
}

bool CQZISPV02::WaitAck(std::chrono::milliseconds extra) {
  const std::chrono::milliseconds wait = ReplyWait(1) + extra;
  std::uint32_t resends = 0;
  for (;;) {
    // Only a byte that arrived now counts: a stale 0x79 left in RxFrame by
    // the previous exchange must not pass for this frame's acknowledgement.
    RxFrame[0] = 0;
    if (ReadWithin(RxFrame, 1, wait)) {
      if (RxFrame[0] == kAck) return true;
      // Refused: the frame goes again, after whatever else came with the
      // refusal.
      Transport->Purge();
    } else {
      if (!IsOpen()) return false;
      // A stop is taken here, where the chip has the whole frame and is not
      // answering: nothing more goes to it.
      if (StopRequested()) return false;
      // Silence. An answer later than the wait would belong to this frame,
      // not to its repetition: wait it out before sending again.
      if (Settle(wait) != 0) {
        ReplyFault = Format(
            Say("帧%02X的应答晚于%d毫秒到达", "the answer to frame %02X came later than %d ms"),
            TxFrame[0], static_cast<int>(wait.count()));
        return false;
      }
    }
    if (StopRequested()) return false;
    if (++resends > kMaxResends) {
      ReplyFault = Format(Say("帧%02X在%d毫秒内未获确认，已发送%u次",
                              "no acknowledgement of frame %02X within %d ms, sent %u times"),
                          TxFrame[0], static_cast<int>(wait.count()), resends);
      return false;
    }
    if (!IsOpen()) return false;
    if (Transport->Write(TxFrame, LastFrameLength) != LastFrameLength) {
      ReplyFault = Format(
          Say("帧%02X无法重发：端口故障", "frame %02X could not be sent again: the port failed"),
          TxFrame[0]);
      return false;
    }
  }
}

bool CQZISPV02::Resume() {
  return Transport != nullptr && Transport->Resume();
}

bool CQZISPV02::IsOrderSupported(std::uint8_t command) {
  for (std::uint32_t i = 0; i < OrderCount; ++i)
    if (Orders[i] == command) return true;
  return false;
}

bool CQZISPV02::SendCommand(std::uint8_t command) {
  if (StopRequested() || !IsOpen()) return false;
  if (!Transport->WritePurges()) Transport->Purge();
  TxFrame[0] = command;
  TxFrame[1] = static_cast<std::uint8_t>(command ^ 0xFF);
  return SendFrame(TxFrame, 2);
}

bool CQZISPV02::SendAddress(std::uint32_t address, bool longAddress) {
  std::uint32_t n = 0;
  if (longAddress) {
    TxFrame[n++] = static_cast<std::uint8_t>(address >> 24);
    TxFrame[n++] = static_cast<std::uint8_t>(address >> 16);
  }
  TxFrame[n++] = static_cast<std::uint8_t>(address >> 8);
  TxFrame[n++] = static_cast<std::uint8_t>(address);
  std::uint16_t crc = Crc16(0, TxFrame, n);
  TxFrame[n++] = static_cast<std::uint8_t>(crc >> 8);
  TxFrame[n++] = static_cast<std::uint8_t>(crc);
  return SendFrame(TxFrame, n);
}

bool CQZISPV02::SendCounted(const std::uint8_t* bytes, std::uint8_t n) {
  TxFrame[0] = n;
  if (n > 0) std::memmove(TxFrame + 1, bytes, n);
  std::uint16_t crc = Crc16(CrcSeed(n), TxFrame + 1, n);
  TxFrame[1 + n] = static_cast<std::uint8_t>(crc >> 8);
  TxFrame[2 + n] = static_cast<std::uint8_t>(crc);
  return SendFrame(TxFrame, 3u + n);
}

bool CQZISPV02::SendLength(std::uint8_t n) {
  TxFrame[0] = n;
  const std::uint16_t crc = CrcSeed(n);
  TxFrame[1] = static_cast<std::uint8_t>(crc >> 8);
  TxFrame[2] = static_cast<std::uint8_t>(crc);
  return SendFrame(TxFrame, 3);
}

bool CQZISPV02::GetVersionAndOrder() {
  if (!IsOpen()) return false;
  if (!SendCommand(+(Administrator != 0 ? Cmd::GetVersionAdmin : Cmd::GetVersion))) return false;
  if (!WaitAck()) return false;

  if (!ReadWithin(RxFrame, 1, ReplyWait(1))) return false;
  const std::uint8_t n = RxFrame[0];
  // n = 0 would leave no version byte (and 255 commands); the chip never
  // sends it, so it is a broken reply.
  if (n == 0) return false;
  if (!ReadWithin(RxFrame + 1, n, ReplyWait(n))) return false;
  std::uint8_t crc[2];
  if (!ReadWithin(crc, 2, ReplyWait(2))) return false;
  if (Crc16(CrcSeed(n), RxFrame + 1, n) != ((crc[0] << 8) | crc[1])) return false;
  if (!WaitAck()) return false;

  Version = RxFrame[1];
  OrderCount = static_cast<std::uint8_t>(n - 1);
  std::memset(Orders, 0, sizeof Orders);
  std::memcpy(Orders, RxFrame + 2, OrderCount);
  Capabilities = ChipCapabilities::FromCommands(Orders, OrderCount);
  return true;
}

bool CQZISPV02::GetModel(std::uint8_t* out, std::uint8_t* outLength) {
  if (out == nullptr || outLength == nullptr || !IsOpen()) return false;
  if (!IsOrderSupported(+Cmd::GetModel)) return false;
  if (!SendCommand(+Cmd::GetModel)) return false;
  if (!WaitAck()) return false;

  // The count, the text and the CRC; a reply cut short fails.
  if (!ReadWithin(outLength, 1, ReplyWait(1))) return false;
  const std::uint8_t n = *outLength;
  // The text goes behind RxFrame[0], which the closing ack wait reuses.
  std::uint8_t* text = RxFrame + 1;
  if (n > 0 && !ReadWithin(text, n, ReplyWait(n))) return false;
  std::uint8_t crc[2];
  if (!ReadWithin(crc, 2, ReplyWait(2))) return false;
  if (Crc16(CrcSeed(n), text, n) != ((crc[0] << 8) | crc[1])) return false;
  if (!WaitAck()) return false;
  std::memcpy(out, text, n);
  return true;
}

bool CQZISPV02::Erase(std::uint8_t command, const std::uint8_t* sectors, std::uint8_t count,
                      std::chrono::milliseconds finalAckExtra) {
  if (!SendCommand(command)) return false;
  if (!WaitAck()) return false;
  bool sent = sectors == nullptr ? SendFrame(kEraseAllFrame, sizeof kEraseAllFrame)
                                 : SendCounted(sectors, count);
  if (!sent) return false;
  return WaitAck(finalAckExtra);
}

bool CQZISPV02::EraseCode(const std::uint8_t* sectors, std::uint8_t count) {
  if (!IsOpen()) return false;
  std::uint8_t command = sectors == nullptr ? +Cmd::EraseAll : +Cmd::EraseSectors;
  if (!IsOrderSupported(command)) command = +Cmd::EraseSectors;
  if (!IsOrderSupported(command)) return false;
  return Erase(command, sectors, count, kEraseTime);
}

bool CQZISPV02::EraseOption(const std::uint8_t* sectors, std::uint8_t count) {
  if (!IsOpen() || !IsOrderSupported(+Cmd::EraseOption)) return false;
  return Erase(+Cmd::EraseOption, sectors, count, std::chrono::milliseconds(0));
}

bool CQZISPV02::ReadBlock(std::uint8_t command, bool longAddress, std::uint8_t* buf,
                          std::uint32_t address, std::uint8_t length) {
  if (buf == nullptr || !IsOpen() || !IsOrderSupported(command)) return false;
  if (!SendCommand(command) || !WaitAck()) return false;
  if (!SendAddress(address, longAddress) || !WaitAck()) return false;
  if (!SendLength(length) || !WaitAck()) return false;
  // The data carries no CRC.
  return ReadWithin(buf, length, ReplyWait(length));
}

bool CQZISPV02::WriteBlock(std::uint8_t command, bool longAddress, const std::uint8_t* data,
                           std::uint32_t address, std::uint8_t length) {
  if (data == nullptr || !IsOpen() || !IsOrderSupported(command)) return false;
  if (!SendCommand(command) || !WaitAck()) return false;
  if (!SendAddress(address, longAddress) || !WaitAck()) return false;
  if (!SendCounted(data, length)) return false;
  return WaitAck();
}

bool CQZISPV02::ReadCode(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) {
  return ReadBlock(+Cmd::ReadCode, true, buf, address, length);
}
bool CQZISPV02::ReadOption(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) {
  return ReadBlock(+Cmd::ReadOption, false, buf, address, length);
}
bool CQZISPV02::ReadEEPROM(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) {
  return ReadBlock(+Cmd::ReadEeprom, false, buf, address, length);
}
bool CQZISPV02::WriteCode(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) {
  return WriteBlock(+Cmd::WriteCode, true, data, address, length);
}
bool CQZISPV02::WriteOption(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) {
  return WriteBlock(+Cmd::WriteOption, false, data, address, length);
}
bool CQZISPV02::WriteEEPROM(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) {
  return WriteBlock(+Cmd::WriteEeprom, false, data, address, length);
}

bool CQZISPV02::Finish() {
  if (!IsOpen() || !IsOrderSupported(+Cmd::Finish)) return false;
  return SendCommand(+Cmd::Finish) && WaitAck();
}

bool CQZISPV02::FinishAlt() {
  if (!IsOpen() || !IsOrderSupported(+Cmd::FinishAlt)) return false;
  return SendCommand(+Cmd::FinishAlt) && WaitAck();
}

}  // namespace qzisp
