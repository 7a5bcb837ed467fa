#include "core/protocol/qz_comm.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/common/crc16.h"

namespace qzisp {

CQzComm::CQzComm(std::unique_ptr<UsbInterface> transport) : Transport(std::move(transport)) {}
CQzComm::~CQzComm() = default;

bool CQzComm::IsOpen() { return Transport != nullptr && Transport->IsOpen(); }
bool CQzComm::Handshake(std::uint32_t, std::uint8_t) { return false; }
bool CQzComm::Reserved() { return false; }
bool CQzComm::GetVersionAndOrder() { return false; }
bool CQzComm::GetModel(std::uint8_t*, std::uint8_t*) { return false; }
bool CQzComm::EraseCode(const std::uint8_t*, std::uint8_t) { return false; }
bool CQzComm::EraseOption(const std::uint8_t*, std::uint8_t) { return false; }
bool CQzComm::ReadCode(std::uint8_t*, std::uint32_t, std::uint8_t) { return false; }
bool CQzComm::ReadEEPROM(std::uint8_t*, std::uint32_t, std::uint8_t) { return false; }
bool CQzComm::ReadOption(std::uint8_t*, std::uint32_t, std::uint8_t) { return false; }
bool CQzComm::WriteCode(const std::uint8_t*, std::uint32_t, std::uint8_t) { return false; }
bool CQzComm::WriteOption(const std::uint8_t*, std::uint32_t, std::uint8_t) { return false; }
bool CQzComm::WriteEEPROM(const std::uint8_t*, std::uint32_t, std::uint8_t) { return false; }
bool CQzComm::Finish() { return false; }
bool CQzComm::FinishAlt() { return false; }

bool CQzComm::SendFrame(const std::uint8_t* frame, std::uint32_t length) {
  if (!IsOpen() || frame == nullptr || length > kFrameBufferSize) return false;
  if (frame != TxFrame) std::memmove(TxFrame, frame, length);
  LastFrameLength = length;
  Transport->Write(TxFrame, length);
  return true;
}

bool CQzComm::ReadExact(std::uint8_t* buffer, std::uint32_t length, std::uint32_t attempts) {
  if (buffer == nullptr || length == 0 || !IsOpen() || attempts == 0) return false;
  std::uint32_t got = 0;
  for (std::uint32_t i = 0; i < attempts; ++i) {
    got += Transport->Read(buffer + got, length - got, 1000);
    if (got >= length) return true;
    if (!Transport->IsOpen()) return false;  // a failed read closed the port
  }
  return false;
}

bool CQzComm::WaitAdapterReady() {
  for (std::uint32_t pass = 0; pass < adapter::kReadyPasses; ++pass) {
    if (StopRequested()) return false;
    if (!IsOpen()) return false;
    if (ReadExact(RxFrame, 1, adapter::kReadyReads) && RxFrame[0] == adapter::kReady) return true;
  }
  return false;
}

std::uint16_t CQzComm::Crc16(std::uint16_t initial, const std::uint8_t* data, std::uint32_t length) {
  return qzisp::Crc16(initial, data, length);
}

std::uint16_t CQzComm::CrcSeed(std::uint8_t n) {
  // The table entry for n is the CRC of the single byte n from 0.
  return qzisp::Crc16(0, &n, 1);
}

bool CQzComm::AdapterStop() {
  if (!SendFrame(adapter::kStop, sizeof adapter::kStop)) return false;
  ReadExact(RxFrame, 1, adapter::kStopReplyReads);
  return true;
}

bool CQzComm::AdapterPower(std::uint8_t powerByte) {
  const std::uint8_t frame[] = {adapter::kPowerCommand, powerByte};
  if (!SendFrame(frame, sizeof frame)) return false;
  return WaitAdapterReady();
}

bool CQzComm::AdapterTargetBaud() {
  const std::uint8_t frame[] = {
      adapter::kBaudCommand, static_cast<std::uint8_t>(BaudRate),
      static_cast<std::uint8_t>(BaudRate >> 8), static_cast<std::uint8_t>(BaudRate >> 16),
      static_cast<std::uint8_t>(BaudRate >> 24)};
  return SendFrame(frame, sizeof frame);
}

bool CQzComm::BeginHandshakeTry(std::uint32_t i) {
  constexpr std::uint32_t kPowerCycleEvery = 10;
  if (!IsOpen()) return false;
  if (i % kPowerCycleEvery == 0) PowerCycle();
  RxFrame[0] = 0;
  Transport->Purge();
  return !StopRequested();
}

void CQzComm::PowerCycle() {
  if (IsAdapter) {
    AdapterStop();
    AdapterPower(adapter::kPowerOff);
  }
  if (Transport) Transport->Escape(kClrDtr);
  std::this_thread::sleep_for(std::chrono::milliseconds(OffOnTime));
  if (Transport) Transport->Escape(kSetDtr);
  if (IsAdapter) {
    AdapterPower(PowerCode);
    AdapterTargetBaud();
  }
}

void CQzComm::PowerUp(std::uint8_t voltage) {
  if (!Transport) return;
  if (IsAdapter) AdapterPower(adapter::kPowerOff);
  Transport->Escape(voltage != 0 ? kSetRts : kClrRts);
  Transport->Escape(kClrDtr);
  std::this_thread::sleep_for(std::chrono::milliseconds(OffOnTime));
  Transport->Escape(kSetDtr);
  if (IsAdapter) {
    PowerCode = voltage != 0 ? adapter::kPowerCode33 : adapter::kPowerCode50;
    AdapterPower(PowerCode);
    AdapterTargetBaud();
  }
}

void CQzComm::PowerDown(bool success, std::uint8_t voltage, bool keepSupply) {
  if (!Transport) return;
  const std::uint8_t status =
      static_cast<std::uint8_t>((voltage != 0 ? adapter::kSupply33 : adapter::kSupply50) |
                                (success ? adapter::kPassLamp : adapter::kFailLamp));
  if (IsAdapter) {
    AdapterStop();
    AdapterPower(status);
  }
  if (keepSupply) return;
  if (IsAdapter) {
    AdapterPower(static_cast<std::uint8_t>(status & (adapter::kPassLamp | adapter::kFailLamp)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Transport->Escape(kClrDtr);
}

}  // namespace qzisp
