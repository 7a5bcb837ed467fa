#pragma once
// ScriptedHid: an HID backend that plays input reports for tests and fuzzing.
// Reports given to Feed are readable at once; the reports given to Reply
// become readable after the next write that has none yet. A read with nothing
// queued times out at once, its time-out passing on the backend's virtual
// clock. Unlike the serial line, a write discards nothing:
// unread reports stay queued. Every output report is recorded whole.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/transport/hid_backend.h"
#include "sim/scripted_transport.h"

namespace qzisp::sim {

class ScriptedHid : public HidBackend {
 public:
  void Feed(Bytes report) { input_.push_back(std::move(report)); }
  void Reply(std::vector<Bytes> reports) { replies_.push_back(std::move(reports)); }

  bool Open(std::uint16_t vendorId, std::uint16_t productId) override;
  int Write(const std::uint8_t* report, std::size_t length) override;
  int ReadTimeout(std::uint8_t* buffer, std::size_t length, int timeoutMs) override;

  std::size_t Unread() const { return input_.size(); }
  Clock& Time() override { return VirtualTime; }

  bool Present = true;                   // Open finds the device
  bool FailWrites = false;               // hid_write reports -1
  std::vector<std::uint16_t> OpenedIds;  // vendor, product of each Open
  std::vector<Bytes> Written;            // output reports, report number included
  int Reads = 0;
  VirtualClock VirtualTime;

 private:
  std::deque<std::vector<Bytes>> replies_;
  std::deque<Bytes> input_;
};

}  // namespace qzisp::sim
