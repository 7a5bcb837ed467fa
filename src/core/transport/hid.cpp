/*
 * Drives the HID adapter through a replaceable backend, HidApi by default. Open sets Opened from
 * the backend's open of the fixed vendor and product. Write pads each frame into one output
 * report, and Read accepts only whole input reports. Choice sends the channel frame and waits for
 * a reply.
 */
#include "core/transport/hid.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/transport/port_table.h"
#include "core/transport/trace.h"

namespace qzisp {
namespace {
constexpr std::uint8_t kChoiceText[] = {'C', 'h', 'o', 'i', 'c', 'e'};
}  // namespace

Hid::Hid(std::unique_ptr<HidBackend> backend)
    : Device(backend ? std::move(backend) : std::make_unique<HidApi>()) {}

Hid::~Hid() = default;

bool Hid::Open(std::uint32_t, std::uint32_t) {
  Opened = Device->Open(kHidVendorId, kHidProductId);
  if (TraceEnabled()) TraceBytes(Opened ? "open" : "open failed", kHidPort, nullptr, 0);
  return Opened;
}

bool Hid::Choice(std::uint8_t channel) {
  std::uint8_t frame[kChoiceFrameLength]{};
  std::memcpy(frame, kChoiceText, sizeof kChoiceText);
  // The channel byte follows the six text bytes, and the rest of the frame stays zero.
  frame[sizeof kChoiceText] = channel;
  Write(frame, sizeof frame);
  std::uint8_t report[kReportSize];
  // Write's result is not checked, and any report of positive length within kChoiceTimeoutMs
  // counts as success.
  return Opened && ReadReport(report, kChoiceTimeoutMs) > 0;
}

int Hid::ReadReport(std::uint8_t* report, std::uint32_t timeoutMs) {
  std::uint32_t left = std::min<std::uint32_t>(timeoutMs, INT_MAX);
  for (;;) {
    // With a stop flag, the wait is cut into kStopSliceMs pieces so Stopping is checked between
    // them. With a slice of 20, a 50 ms wait reads for 20, 20 and then 10 ms. A time-out of 0
    // makes exactly one zero-wait read.
    const std::uint32_t slice = StopFlag() != nullptr ? std::min(left, kStopSliceMs) : left;
    const int got = Device->ReadTimeout(report, kReportSize, static_cast<int>(slice));
    left -= slice;
    if (got != 0 || left == 0 || Stopping()) return got;
  }
}

std::uint32_t Hid::Write(const std::uint8_t* data, std::uint32_t length) {
  if (!Opened || data == nullptr || length == 0 || length > kReportSize) return 0;
  std::uint8_t report[kOutputReportSize]{};
  // Byte 0 stays zero and the frame starts at byte 1.
  std::memcpy(report + 1, data, length);
  // A full 64-byte frame leaves no room for its length.
  if (length < kReportSize) report[kOutputReportSize - 1] = static_cast<std::uint8_t>(length);
  TraceBytes("tx", kHidPort, data, length);
  if (Device->Write(report, sizeof report) < 0) {
    TraceBytes("write failed", kHidPort, nullptr, 0);
    return 0;
  }
  return length;
}

std::uint32_t Hid::Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) {
  if (!Opened || buf == nullptr || length == 0) return 0;
  std::uint8_t report[kReportSize];
  const int got = ReadReport(report, timeoutMs);
  if (got > 0) TraceBytes("rx", kHidPort, report, static_cast<std::size_t>(got));
  // A short report (or an error) is no answer at all.
  if (got != static_cast<int>(kReportSize)) return 0;
  // Only a full report is copied, cut to the caller's length.
  const std::uint32_t n = std::min<std::uint32_t>(length, kReportSize);
  std::memcpy(buf, report, n);
  return n;
}

}  // namespace qzisp
