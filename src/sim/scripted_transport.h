#pragma once
// ScriptedTransport: a transport that plays a conversation for engine tests
// and fuzzing. Each Write takes the next queued reply, which then becomes
// readable (a write first discards unread input, as Serial does); when the
// queue is empty the chip stays silent. Everything written is recorded.
// A read that finds less than it asked for takes the serial read's time-out
// (20 + 5 ms per byte) on the transport's virtual clock, so waits bounded in
// time end as they would on a line, without sleeping.
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

#include "core/common/clock.h"
#include "core/transport/usb_interface.h"

namespace qzisp::sim {

using Bytes = std::vector<std::uint8_t>;

class ScriptedTransport : public UsbInterface {
 public:
  // The answer to the next write that has none yet.
  void Reply(Bytes bytes) { replies_.push_back(std::move(bytes)); }
  // Bytes readable at once, before any write.
  void Feed(const Bytes& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }

  bool IsOpen() override { return Opened; }
  bool Open(std::uint32_t, std::uint32_t) override { return Opened = true; }
  bool Choice(std::uint8_t) override { return true; }
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) override;
  void Escape(std::uint32_t function) override { Escapes.push_back(function); }
  void Purge() override {
    ++Purges;
    input_.clear();
  }
  bool Resume() override { return false; }
  Clock& Time() override { return VirtualTime; }

  // Every byte written, in order.
  Bytes AllWritten() const;
  std::size_t Unread() const { return input_.size(); }

  bool Opened = true;
  std::size_t MaxChunk = std::numeric_limits<std::size_t>::max();  // bytes per Read
  std::vector<Bytes> Writes;
  std::vector<std::uint32_t> Escapes;
  int Purges = 0;
  int Reads = 0;
  // Called after each recorded write with its index (e.g. to set a stop flag).
  std::function<void(std::size_t)> OnWrite;
  VirtualClock VirtualTime;

 private:
  std::deque<Bytes> replies_;
  std::deque<std::uint8_t> input_;
};

}  // namespace qzisp::sim
