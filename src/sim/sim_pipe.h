#pragma once
// SimPipe: a simulated adapter and chip reached in-process, as a transport.
//
// It keeps Serial's behaviour (a write discards unread input; a read of n
// bytes waits up to 20 + 5*n ms, or 20 ms after the last byte) but on a
// virtual clock: waiting advances the clock instead of sleeping, so engine
// tests over it run at once and still see slow replies and line-rate timing.
#include <cstdint>
#include <deque>
#include <vector>

#include "core/transport/usb_interface.h"
#include "sim/sim_chip.h"

namespace qzisp::sim {

class SimPipe : public UsbInterface {
 public:
  // lineBaud 0: bytes cross at once; else 10 bits per byte at that rate.
  explicit SimPipe(ChipConfig config, std::uint32_t lineBaud = 0);

  bool IsOpen() override { return open_; }
  bool Open(std::uint32_t port, std::uint32_t baud) override;
  bool Choice(std::uint8_t) override { return true; }
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) override;
  void Escape(std::uint32_t function) override { escapes_.push_back(function); }
  void Purge() override;
  bool WritePurges() const override { return true; }  // Write purges first
  bool Resume() override { return false; }

  SimChip& Chip() { return chip_; }
  const std::vector<std::uint32_t>& Escapes() const { return escapes_; }
  // Virtual time spent since construction.
  SimClock::duration Elapsed() { return clock_.Now() - start_; }
  // The engine's pauses (the supply-off time) pass on the same clock.
  Clock& Time() override { return clock_; }
  VirtualClock& VirtualTime() { return clock_; }

 private:
  struct Chunk {
    SimClock::time_point at;
    std::vector<std::uint8_t> bytes;
  };
  SimClock::duration Wire(std::size_t bytes) const;
  void Arrive();

  SimChip chip_;
  std::uint32_t lineBaud_;
  bool open_ = false;
  VirtualClock clock_;
  SimClock::time_point start_, txFree_;
  std::uint64_t random_ = 0x9E3779B97F4A7C15ull;  // the adapter's jitter
  std::deque<Chunk> inflight_;
  std::deque<std::uint8_t> input_;
  std::vector<std::uint32_t> escapes_;
};

}  // namespace qzisp::sim
