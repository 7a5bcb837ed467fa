#include "core/protocol/hid_qzisp_v02.h"

#include <cstring>

#include "core/transport/hid.h"

namespace qzisp {
namespace {

constexpr std::uint8_t kAck = 0x79;
constexpr std::size_t kReport = Hid::kReportSize;

constexpr std::uint32_t kVersionAttempts = 2;  // command sends
constexpr std::uint32_t kModelAttempts = 5;
constexpr std::uint32_t kReportReads = 5;  // reads per send
constexpr std::uint32_t kEepromReads = 20;

// 79, n, data, CRC hi, CRC lo, 79 must fit the report.
constexpr std::uint32_t kMaxCombinedData = kReport - 5;

}  // namespace

HIDCQZISPV02V02::HIDCQZISPV02V02(std::unique_ptr<UsbInterface> transport, int administrator)
    : CQZISPV02(transport ? std::move(transport) : std::make_unique<Hid>(), administrator) {}

bool HIDCQZISPV02V02::CommandReport(std::uint8_t command, std::uint32_t attempts,
                                    std::uint8_t* report) {
  for (std::uint32_t i = 0; i < attempts; ++i) {
    if (StopRequested()) return false;
    if (!SendCommand(command)) return false;
    // A report that does not open with the acknowledgement uses up the attempt.
    report[0] = 0;
    if (ReadExact(report, kReport, kReportReads) && report[0] == kAck) return true;
  }
  return false;
}

int HIDCQZISPV02V02::CombinedReply(const std::uint8_t* report) {
  const std::uint8_t n = report[1];
  // A count the report cannot hold is a broken reply, not a reason to read
  // past its end.
  if (n > kMaxCombinedData) return -1;
  std::memcpy(RxFrame, report + 2, n + 2u);
  const std::uint16_t crc = static_cast<std::uint16_t>((report[2 + n] << 8) | report[3 + n]);
  if (Crc16(CrcSeed(n), report + 2, n) != crc) return -1;
  if (report[4 + n] != kAck) return -1;
  return n;
}

bool HIDCQZISPV02V02::GetVersionAndOrder() {
  if (!IsOpen()) return false;
  Transport->Purge();
  std::uint8_t report[kReport];
  const auto command = +(Administrator != 0 ? Cmd::GetVersionAdmin : Cmd::GetVersion);
  if (!CommandReport(command, kVersionAttempts, report)) return false;
  const int n = CombinedReply(report);
  // n = 0 would leave no version byte (and 255 commands).
  if (n <= 0) return false;

  Version = RxFrame[0];
  OrderCount = static_cast<std::uint8_t>(n - 1);
  std::memset(Orders, 0, sizeof Orders);
  std::memcpy(Orders, RxFrame + 1, OrderCount);
  Capabilities = ChipCapabilities::FromCommands(Orders, OrderCount);
  return true;
}

bool HIDCQZISPV02V02::GetModel(std::uint8_t* out, std::uint8_t* outLength) {
  if (out == nullptr || outLength == nullptr || !IsOpen()) return false;
  if (!IsOrderSupported(+Cmd::GetModel)) return false;
  std::uint8_t report[kReport];
  if (!CommandReport(+Cmd::GetModel, kModelAttempts, report)) return false;
  const int n = CombinedReply(report);
  if (n < 0) return false;
  *outLength = static_cast<std::uint8_t>(n);
  std::memcpy(out, RxFrame, static_cast<std::size_t>(n));
  return true;
}

bool HIDCQZISPV02V02::ReadEEPROM(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) {
  if (buf == nullptr || !IsOpen() || !IsOrderSupported(+Cmd::ReadEeprom)) return false;
  // The data follows the acknowledgement in the same report.
  if (length == 0 || length > kReport - 1) return false;
  if (!SendCommand(+Cmd::ReadEeprom) || !WaitAck()) return false;
  if (!SendAddress(address, false) || !WaitAck()) return false;
  if (!SendLength(length)) return false;
  std::uint8_t report[kReport];
  report[0] = 0;
  if (!ReadExact(report, kReport, kEepromReads) || report[0] != kAck) return false;
  std::memcpy(buf, report + 1, length);
  return true;
}

}  // namespace qzisp
