#pragma once
// SimServer: one simulated adapter and chip behind a pseudo-terminal. The
// program opens SlavePath() through the real Serial transport; a thread
// answers on the master side. With a line rate set, every byte takes 10 bits
// at that rate in each direction, so timings compare with the wire-time
// bound.
//
// Threads: Start/Stop from the owner; WithChip/Memory from any thread (they
// lock the chip against the serving thread).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/sim_chip.h"

namespace qzisp::sim {

// Benchmarks measure against the wire time: with this on, a lone serving
// thread spins through the last few hundred microseconds of each wait
// instead of trusting the scheduler. Off by default: spinning costs a core,
// and tests on a loaded machine need it more than they need the precision.
void SetPreciseLineTiming(bool on);

class SimServer {
 public:
  explicit SimServer(ChipConfig config, std::uint32_t lineBaud = 0);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  bool Start(std::string& error);
  // Stops the thread and removes the pseudo-terminal. Idempotent.
  void Stop();

  const std::string& SlavePath() const { return slavePath_; }
  // Started and not stopped since.
  bool Serving() const { return thread_.joinable(); }
  // The port was made to vanish by a fault (the pseudo-terminal is gone).
  bool Vanished() const { return vanished_.load(); }

  template <class F>
  auto WithChip(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(chip_);
  }
  // Bytes that crossed the line each way since Start: what a wire-time bound
  // is computed from.
  std::uint64_t BytesReceived() const { return bytesIn_.load(); }
  std::uint64_t BytesSent() const { return bytesOut_.load(); }

  ChipMemory Memory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chip_.Memory();
  }

 private:
  void Run();
  void CloseTerminal();
  void Send(const std::vector<std::uint8_t>& bytes);

  mutable std::mutex mutex_;
  SimChip chip_;
  std::uint32_t lineBaud_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up between sessions
  int wake_[2] = {-1, -1};
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> vanished_{false};
  std::atomic<std::uint64_t> bytesIn_{0}, bytesOut_{0};
  std::uint64_t random_ = 0x9E3779B97F4A7C15ull;  // the adapter's jitter, used by Run() alone
};

}  // namespace qzisp::sim
