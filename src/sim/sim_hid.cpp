/*
 * Emulates the USB HID adapter in front of a SimChip, on a virtual clock. Write unpacks a frame
 * from a 65-byte output report, answers "Choice" itself, hands other frames to the chip and queues
 * the reply as 64-byte input reports stamped with a due time. ReadTimeout hands those reports out
 * in order, moving the clock to each report's due time or to the read's deadline. command_
 * remembers the last command frame so the reply to a later read's length frame can be split.
 */
#include "sim/sim_hid.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qzisp::sim {
namespace {

constexpr std::size_t kReportSize = 64;
constexpr std::size_t kOutputReportSize = 65;
constexpr std::uint8_t kChoiceText[] = {'C', 'h', 'o', 'i', 'c', 'e'};
constexpr std::size_t kChoiceFrameLength = 63;
constexpr std::uint8_t kAck = 0x79;
constexpr std::uint8_t kReadCode = 0x31;
constexpr std::uint8_t kReadOption = 0x32;

}  // namespace

SimHid::SimHid(std::shared_ptr<SimChip> chip) : chip_(std::move(chip)) {
  start_ = clock_.Now();
}

bool SimHid::Open(std::uint16_t vendorId, std::uint16_t productId) {
  open_ = Present && !chip_->Vanished() && vendorId == kHidVendorId && productId == kHidProductId;
  return open_;
}

void SimHid::Queue(const std::uint8_t* data, std::size_t n, SimClock::time_point at) {
  // Cuts the data into zero-padded 64-byte reports that all share one due time; 70 bytes become
  // two reports, the second holding 6 bytes and 58 zeros.
  for (std::size_t off = 0; off < n; off += kReportSize) {
    std::vector<std::uint8_t> report(kReportSize, 0);
    std::memcpy(report.data(), data + off, std::min(kReportSize, n - off));
    reports_.push_back({at, std::move(report)});
  }
}

int SimHid::Write(const std::uint8_t* report, std::size_t length) {
  // The report must be exactly 65 bytes, starting with a report ID of 0; the frame starts after
  // that ID and its length sits in the last byte.
  if (!open_ || report == nullptr || length != kOutputReportSize || report[0] != 0) return -1;
  // A length byte of 0 or above 63 means the frame fills the report.
  std::size_t n = report[kOutputReportSize - 1];
  if (n == 0 || n >= kReportSize) n = kReportSize;
  const std::uint8_t* frame = report + 1;
  frames_.emplace_back(frame, frame + n);

  const auto at = clock_.Now() + std::chrono::milliseconds(chip_->Config().Fault.ReplyDelayMs);
  // A "Choice" frame is exactly 63 bytes long and starts with that text. The byte after the text
  // is the channel, which is echoed back alone without reaching the chip.
  if (n == kChoiceFrameLength && std::memcmp(frame, kChoiceText, sizeof kChoiceText) == 0) {
    const std::uint8_t channel = frame[sizeof kChoiceText];
    choices_.push_back(channel);
    Queue(&channel, 1, at);
    return static_cast<int>(length);
  }
  // A two-byte frame whose bytes are complements, such as 0x31 0xCE, counts as a command. command_
  // keeps it until the next such frame, so the length frame that follows is still known to belong
  // to a read.
  if (n == 2 && (frame[0] ^ frame[1]) == 0xFF) command_ = frame[0];

  std::vector<std::uint8_t> reply;
  // The chip sees the frame at the current time; ReplyDelayMs only moves the reply's due time.
  chip_->Receive(frame, n, clock_.Now(), reply);
  // Once the chip has vanished, the adapter closes and drops whatever is queued. Later Open calls
  // fail too, because Open checks Vanished.
  if (chip_->Vanished()) {
    open_ = false;
    reports_.clear();
    return -1;
  }
  if (reply.empty()) return static_cast<int>(length);
  // Only a read's length frame draws an acknowledgement with data behind it.
  if ((command_ == kReadCode || command_ == kReadOption) && reply.size() > 1 && reply[0] == kAck) {
    Queue(reply.data(), 1, at);
    Queue(reply.data() + 1, reply.size() - 1, at);
  } else {
    Queue(reply.data(), reply.size(), at);
  }
  return static_cast<int>(length);
}

int SimHid::ReadTimeout(std::uint8_t* buffer, std::size_t length, int timeoutMs) {
  if (!open_) return -1;
  const auto deadline = clock_.Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // A negative timeout counts as 0. If no report is due by the deadline, the clock moves to the
  // deadline and the call returns 0.
  if (reports_.empty() || reports_.front().at > deadline) {
    clock_.AdvanceTo(deadline);
    return 0;
  }
  clock_.AdvanceTo(reports_.front().at);
  const auto report = std::move(reports_.front().bytes);
  reports_.pop_front();
  // A buffer shorter than the report gets only its first bytes; the rest of that report is lost.
  const std::size_t n = std::min(length, report.size());
  std::memcpy(buffer, report.data(), n);
  return static_cast<int>(n);
}

}  // namespace qzisp::sim
