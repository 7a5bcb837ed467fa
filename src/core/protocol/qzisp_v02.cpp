#include "core/protocol/qzisp_v02.h"

#include <cstring>

#include "core/transport/serial.h"

namespace qzisp {
namespace {


constexpr std::uint8_t kSync = 0x7F;     // host's synchronisation byte
constexpr std::uint8_t kAck = 0x79;      // acknowledgement; first answer to kSync
constexpr std::uint8_t kSynced = 0x1F;   // answer to kSync once synchronised
constexpr std::uint8_t kEraseAllFrame[] = {0xFF, 0x00};  // no CRC

constexpr std::uint32_t kAckTries = 5;        // reads per acknowledgement attempt
constexpr std::uint32_t kEraseAckTries = 10;  // final ack of EraseCode
constexpr std::uint32_t kFinishAckTries = 2;
constexpr std::uint32_t kMaxResends = 3;      // a frame goes out at most four times
constexpr std::uint32_t kReplyReads = 20;     // version reply, read-back data

}  // namespace

CQZISPV02::CQZISPV02(std::unique_ptr<UsbInterface> transport, int administrator)
    : CQzComm(transport ? std::move(transport) : std::make_unique<Serial>()),
      Administrator(administrator) {}

bool CQZISPV02::Handshake(std::uint32_t tries, std::uint8_t) {
  bool synchronised = false;
  for (std::uint32_t i = 1; i <= tries; ++i) {
    if (!BeginHandshakeTry(i)) return false;
    TxFrame[0] = kSync;
    SendFrame(TxFrame, 1);
    Transport->Read(RxFrame, 1, 1000);
    if (RxFrame[0] == kAck) {
      synchronised = true;
      break;
    }
  }
  if (!synchronised) return false;

  for (int pass = 0; pass < 2; ++pass) {
    bool answered = false;
    for (std::uint32_t i = 0; i < tries && !answered; ++i) {
      if (!IsOpen()) return false;
      Transport->Purge();
      if (StopRequested()) return false;
      std::memset(RxFrame, 0, sizeof RxFrame);
      TxFrame[0] = kSync;
      SendFrame(TxFrame, 1);
      Transport->Read(RxFrame, 1, 1000);
      answered = RxFrame[0] == kSynced;
    }
    if (!answered) return false;
  }
  return true;
}

bool CQZISPV02::WaitAck(std::uint32_t tries) {
  if (StopRequested()) return false;
  std::uint32_t resends = 0;
  for (;;) {
    // Only a byte that arrived now counts: a stale 0x79 left in RxFrame by
    // the previous exchange must not pass for this frame's acknowledgement.
    RxFrame[0] = 0;
    if (ReadExact(RxFrame, 1, tries) && RxFrame[0] == kAck) return true;
    if (++resends > kMaxResends) return false;
    if (!IsOpen()) return false;
    Transport->Write(TxFrame, LastFrameLength);
    if (StopRequested()) return false;
  }
}

bool CQZISPV02::Resume() { return Transport != nullptr && Transport->Resume(); }

bool CQZISPV02::IsOrderSupported(std::uint8_t command) {
  for (std::uint32_t i = 0; i < OrderCount; ++i)
    if (Orders[i] == command) return true;
  return false;
}

bool CQZISPV02::SendCommand(std::uint8_t command) {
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
  Transport->Purge();
  if (!SendCommand(+(Administrator != 0 ? Cmd::GetVersionAdmin : Cmd::GetVersion))) return false;
  if (!WaitAck(kAckTries)) return false;

  if (!ReadExact(RxFrame, 1, kReplyReads)) return false;
  const std::uint8_t n = RxFrame[0];
  // n = 0 would leave no version byte (and 255 commands); the chip never
  // sends it, so it is a broken reply.
  if (n == 0) return false;
  if (!ReadExact(RxFrame + 1, n, kReplyReads)) return false;
  std::uint8_t crc[2];
  if (!ReadExact(crc, 2, kReplyReads)) return false;
  if (Crc16(CrcSeed(n), RxFrame + 1, n) != ((crc[0] << 8) | crc[1])) return false;
  if (!WaitAck(kAckTries)) return false;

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
  if (!WaitAck(kAckTries)) return false;

  // One read each for the count, the text and the CRC; a short read fails.
  if (Transport->Read(outLength, 1, 1000) != 1) return false;
  const std::uint8_t n = *outLength;
  // The text goes behind RxFrame[0], which the closing ack wait reuses.
  std::uint8_t* text = RxFrame + 1;
  if (n > 0 && Transport->Read(text, n, 1000) != n) return false;
  std::uint8_t crc[2];
  if (Transport->Read(crc, 2, 1000) != 2) return false;
  if (Crc16(CrcSeed(n), text, n) != ((crc[0] << 8) | crc[1])) return false;
  if (!WaitAck(kAckTries)) return false;
  std::memcpy(out, text, n);
  return true;
}

bool CQZISPV02::Erase(std::uint8_t command, const std::uint8_t* sectors, std::uint8_t count,
                      std::uint32_t finalAckTries) {
  if (!SendCommand(command)) return false;
  if (!WaitAck(kAckTries)) return false;
  bool sent = sectors == nullptr ? SendFrame(kEraseAllFrame, sizeof kEraseAllFrame)
                                 : SendCounted(sectors, count);
  if (!sent) return false;
  return WaitAck(finalAckTries);
}

bool CQZISPV02::EraseCode(const std::uint8_t* sectors, std::uint8_t count) {
  if (!IsOpen()) return false;
  std::uint8_t command = sectors == nullptr ? +Cmd::EraseAll : +Cmd::EraseSectors;
  if (!IsOrderSupported(command)) command = +Cmd::EraseSectors;
  if (!IsOrderSupported(command)) return false;
  return Erase(command, sectors, count, kEraseAckTries);
}

bool CQZISPV02::EraseOption(const std::uint8_t* sectors, std::uint8_t count) {
  if (!IsOpen() || !IsOrderSupported(+Cmd::EraseOption)) return false;
  return Erase(+Cmd::EraseOption, sectors, count, kAckTries);
}

bool CQZISPV02::ReadBlock(std::uint8_t command, bool longAddress, std::uint8_t* buf,
                          std::uint32_t address, std::uint8_t length) {
  if (buf == nullptr || !IsOpen() || !IsOrderSupported(command)) return false;
  if (!SendCommand(command) || !WaitAck(kAckTries)) return false;
  if (!SendAddress(address, longAddress) || !WaitAck(kAckTries)) return false;
  if (!SendLength(length) || !WaitAck(kAckTries)) return false;
  // The data carries no CRC.
  return ReadExact(buf, length, kReplyReads);
}

bool CQZISPV02::WriteBlock(std::uint8_t command, bool longAddress, const std::uint8_t* data,
                           std::uint32_t address, std::uint8_t length) {
  if (data == nullptr || !IsOpen() || !IsOrderSupported(command)) return false;
  if (!SendCommand(command) || !WaitAck(kAckTries)) return false;
  if (!SendAddress(address, longAddress) || !WaitAck(kAckTries)) return false;
  if (!SendCounted(data, length)) return false;
  return WaitAck(kAckTries);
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
  return SendCommand(+Cmd::Finish) && WaitAck(kFinishAckTries);
}

bool CQZISPV02::FinishAlt() {
  if (!IsOpen() || !IsOrderSupported(+Cmd::FinishAlt)) return false;
  return SendCommand(+Cmd::FinishAlt) && WaitAck(kAckTries);
}

}  // namespace qzisp
