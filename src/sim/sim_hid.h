#pragma once
// SimHid: the simulator's USB HID adapter, an HID backend in front of a
// simulated chip. Each output report carries one frame, with the frame's
// length in the report's last byte. The adapter answers "Choice" itself and
// passes every other frame to the SimChip (whose adapter part handles the
// power, stop and target-baud commands), then packs what comes back into
// 64-byte input reports as the real adapter does:
//
// - everything the chip answers to one frame goes into one report, so a
//   version or model request comes back as 79 n data CRC 79 and an EEPROM
//   read's length frame as 79 followed by the data;
// - except the data of a code or option read, which follows the length
//   frame's acknowledgement in a report of its own.
//
// Reports queue up until read. Waiting for one advances a virtual clock
// instead of sleeping, so engine tests over it run at once.
//
// Not thread-safe: one task's worker uses it, like the Hid that owns it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/transport/hid_backend.h"
#include "sim/sim_chip.h"

namespace qzisp::sim {

class SimHid : public HidBackend {
 public:
  // The chip is shared so that a test can look at its memory after the
  // engine, and with it this backend, is gone.
  explicit SimHid(std::shared_ptr<SimChip> chip);
  explicit SimHid(ChipConfig config) : SimHid(std::make_shared<SimChip>(std::move(config))) {}

  bool Open(std::uint16_t vendorId, std::uint16_t productId) override;
  int Write(const std::uint8_t* report, std::size_t length) override;
  int ReadTimeout(std::uint8_t* buffer, std::size_t length, int timeoutMs) override;

  SimChip& Chip() { return *chip_; }
  // Frames as the adapter took them out of the output reports, in order.
  const std::vector<std::vector<std::uint8_t>>& Frames() const { return frames_; }
  // Channels of the "Choice" frames received.
  const std::vector<std::uint8_t>& Choices() const { return choices_; }
  std::size_t QueuedReports() const { return reports_.size(); }
  SimClock::duration Elapsed() { return clock_.Now() - start_; }
  Clock& Time() override { return clock_; }

  bool Present = true;  // a device with the adapter's ids is plugged in

 private:
  struct Report {
    SimClock::time_point at;
    std::vector<std::uint8_t> bytes;
  };
  void Queue(const std::uint8_t* data, std::size_t n, SimClock::time_point at);

  std::shared_ptr<SimChip> chip_;
  bool open_ = false;
  std::uint8_t command_ = 0;  // last command frame seen
  VirtualClock clock_;
  SimClock::time_point start_;
  std::deque<Report> reports_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<std::uint8_t> choices_;
};

}  // namespace qzisp::sim
