#include "core/protocol/qz_comm.h"

#include <chrono>
#include <cstring>

#include "core/common/format.h"

#include "core/common/crc16.h"

namespace qzisp {

CQzComm::CQzComm(std::unique_ptr<UsbInterface> transport) : Transport(std::move(transport)) {}
CQzComm::~CQzComm() = default;

bool CQzComm::IsOpen() {
  return Transport != nullptr && Transport->IsOpen();
}
bool CQzComm::Handshake(std::uint32_t, std::uint8_t) {
  return false;
}
bool CQzComm::Reserved() {
  return false;
}
bool CQzComm::GetVersionAndOrder() {
  return false;
}
bool CQzComm::GetModel(std::uint8_t*, std::uint8_t*) {
  return false;
}
bool CQzComm::EraseCode(const std::uint8_t*, std::uint8_t) {
  return false;
}
bool CQzComm::EraseOption(const std::uint8_t*, std::uint8_t) {
  return false;
}
bool CQzComm::ReadCode(std::uint8_t*, std::uint32_t, std::uint8_t) {
  return false;
}
bool CQzComm::ReadEEPROM(std::uint8_t*, std::uint32_t, std::uint8_t) {
  return false;
}
bool CQzComm::ReadOption(std::uint8_t*, std::uint32_t, std::uint8_t) {
  return false;
}
bool CQzComm::WriteCode(const std::uint8_t*, std::uint32_t, std::uint8_t) {
  return false;
}
bool CQzComm::WriteOption(const std::uint8_t*, std::uint32_t, std::uint8_t) {
  return false;
}
bool CQzComm::WriteEEPROM(const std::uint8_t*, std::uint32_t, std::uint8_t) {
  return false;
}
bool CQzComm::Finish() {
  return false;
}
bool CQzComm::FinishAlt() {
  return false;
}

bool CQzComm::SendFrame(const std::uint8_t* frame, std::uint32_t length) {
  if (!IsOpen() || frame == nullptr || length > kFrameBufferSize) return false;
  if (frame != TxFrame) std::memmove(TxFrame, frame, length);
  LastFrameLength = length;
  // A frame not sent whole is no request: waiting for its reply would only
  // spend the reply's time on a port that has failed.
  return Transport->Write(TxFrame, length) == length;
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

bool CQzComm::ReadWithin(std::uint8_t* buffer, std::uint32_t length,
                         std::chrono::milliseconds wait) {
  if (buffer == nullptr || length == 0 || !IsOpen()) return false;
  Clock& clock = Time();
  auto deadline = clock.Now() + wait;
  std::uint32_t got = 0;
  for (;;) {
    const std::uint32_t n = Transport->Read(buffer + got, length - got, 1000);
    got += n;
    if (got >= length) return true;
    if (!Transport->IsOpen()) return false;  // a failed read closed the port
    // A reply that is coming is waited for: only silence ends the wait.
    if (n > 0) {
      deadline = clock.Now() + wait;
    } else if (clock.Now() >= deadline) {
      // One more look: a busy host may have run this thread late, after
      // the byte had come.
      const std::uint32_t last = Transport->Read(buffer + got, length - got, 0);
      got += last;
      if (got >= length) return true;
      if (last == 0) return false;
      deadline = clock.Now() + wait;
    }
  }
}

std::chrono::milliseconds CQzComm::ReplyWait(std::uint32_t bytes) const {
  // Ten bits a byte; a port whose rate is not known counts 9600 baud.
  const std::uint64_t baud = BaudRate != 0 ? BaudRate : 9600;
  return kReplyWait + std::chrono::milliseconds(1 + (10ull * 1000ull * bytes) / baud);
}

std::uint32_t CQzComm::Settle(std::chrono::milliseconds wait) {
  if (!IsOpen()) return 0;
  Clock& clock = Time();
  const auto start = clock.Now();
  auto quietUntil = start + wait;
  std::uint32_t dropped = 0;
  std::uint8_t scratch[64];
  // Until the line has been quiet for `wait`: a late adapter may still be
  // answering a burst of earlier frames. Bounded, for a peer that never
  // stops talking.
  while (Transport->IsOpen()) {
    const std::uint32_t n = Transport->Read(scratch, sizeof scratch, 1000);
    const auto now = clock.Now();
    if (n > 0) {
      dropped += n;
      quietUntil = now + wait;
    }
    if (now >= quietUntil || now - start >= kSettleLimit) break;
  }
  if (Transport->IsOpen()) Transport->Purge();
  return dropped;
}

bool CQzComm::WaitAdapterReady(std::chrono::milliseconds bound, bool stoppable) {
  Clock& clock = Time();
  const auto start = clock.Now();
  bool noticed = false;
  for (;;) {
    if ((stoppable && StopRequested()) || !IsOpen()) return false;
    if (ReadExact(RxFrame, 1, 1) && RxFrame[0] == adapter::kReady) return true;
    const auto waited = clock.Now() - start;
    if (waited >= bound) break;
    if (stoppable && !noticed && waited >= adapter::kReadyNotice) {
      noticed = true;
      if (Log) Log(adapter::kReadyNoticeText);
    }
  }
  const std::uint8_t command = LastFrameLength > 1 ? TxFrame[1] : 0;
  if (bound >= std::chrono::seconds(1))
    Fault = Format(
        Say("适配器在%d秒内未报告就绪（电源命令'p' 0x%02X）",
            "the adapter did not report ready within %d s of power command 'p' 0x%02X"),
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()), command);
  else
    Fault = Format(Say("适配器在%d毫秒内未报告就绪（电源命令'p' 0x%02X）",
                       "the adapter did not report ready within %d ms of power command 'p' 0x%02X"),
                   static_cast<int>(bound.count()), command);
  return false;
}

bool CQzComm::Pause(std::chrono::milliseconds pause) {
  return Time().SleepFor(pause, StopFlag);
}

std::uint16_t CQzComm::Crc16(std::uint16_t initial, const std::uint8_t* data,
                             std::uint32_t length) {
  return qzisp::Crc16(initial, data, length);
}

std::uint16_t CQzComm::CrcSeed(std::uint8_t n) {
  return qzisp::Crc16OfByte(n);
}

bool CQzComm::AdapterStop() {
  if (!SendFrame(adapter::kStop, sizeof adapter::kStop)) return false;
  ReadExact(RxFrame, 1, adapter::kStopReplyReads);
  return true;
}

bool CQzComm::AdapterPower(std::uint8_t powerByte, std::chrono::milliseconds bound,
                           bool stoppable) {
  const std::uint8_t frame[] = {adapter::kPowerCommand, powerByte};
  if (!SendFrame(frame, sizeof frame)) return false;
  return WaitAdapterReady(bound, stoppable);
}

bool CQzComm::AdapterTargetBaud() {
  const std::uint8_t frame[] = {adapter::kBaudCommand, static_cast<std::uint8_t>(BaudRate),
                                static_cast<std::uint8_t>(BaudRate >> 8),
                                static_cast<std::uint8_t>(BaudRate >> 16),
                                static_cast<std::uint8_t>(BaudRate >> 24)};
  return SendFrame(frame, sizeof frame);
}

bool CQzComm::BeginHandshakeTry(std::uint32_t i) {
  constexpr std::uint32_t kPowerCycleEvery = 10;
  if (!IsOpen()) return false;
  if (i % kPowerCycleEvery == 0 && !PowerCycle()) return false;
  RxFrame[0] = 0;
  Transport->Purge();
  return !StopRequested();
}

bool CQzComm::PowerCycle() {
  if (!Transport) return false;
  // A dead adapter is given up at its first silent wait: every further
  // command would only wait out the same bound.
  if (IsAdapter) {
    AdapterStop();
    if (!AdapterPower(adapter::kPowerOff)) return false;
  }
  Transport->Escape(kClrDtr);
  const bool slept = Pause(std::chrono::milliseconds(OffOnTime));
  Transport->Escape(kSetDtr);
  if (!slept) return false;
  if (IsAdapter) {
    if (!AdapterPower(PowerCode)) return false;
    AdapterTargetBaud();
  }
  return true;
}

bool CQzComm::PowerUp(std::uint8_t voltage) {
  if (!Transport) return false;
  if (IsAdapter && !AdapterPower(adapter::kPowerOff)) return false;
  Transport->Escape(voltage != 0 ? kSetRts : kClrRts);
  Transport->Escape(kClrDtr);
  const bool slept = Pause(std::chrono::milliseconds(OffOnTime));
  Transport->Escape(kSetDtr);
  if (!slept) return false;
  if (IsAdapter) {
    PowerCode = voltage != 0 ? adapter::kPowerCode33 : adapter::kPowerCode50;
    if (!AdapterPower(PowerCode)) return false;
    AdapterTargetBaud();
  }
  return true;
}

void CQzComm::PowerDown(bool success, std::uint8_t voltage, bool keepSupply) {
  if (!Transport) return;
  const std::uint8_t status =
      static_cast<std::uint8_t>((voltage != 0 ? adapter::kSupply33 : adapter::kSupply50) |
                                (success ? adapter::kPassLamp : adapter::kFailLamp));
  // After a stop the adapter is still told, but not waited for long: the
  // operator asked for the station back.
  const bool stopped = StopRequested();
  const auto bound = stopped ? std::chrono::milliseconds(300) : adapter::kReadyWait;
  bool adapterAnswers = IsAdapter;
  if (IsAdapter) {
    AdapterStop();
    adapterAnswers = AdapterPower(status, bound, false);
  }
  if (keepSupply) return;
  if (adapterAnswers) {
    AdapterPower(static_cast<std::uint8_t>(status & (adapter::kPassLamp | adapter::kFailLamp)),
                 bound, false);
    // The supply is switched off at the end of every cycle, stopped or not.
    Time().SleepFor(std::chrono::milliseconds(50));
  }
  Transport->Escape(kClrDtr);
}

}  // namespace qzisp
