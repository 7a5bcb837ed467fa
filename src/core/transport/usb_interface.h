#pragma once
// The byte transport every protocol engine talks through. Serial (a COM port)
// and Hid (the HID adapter) implement it; so do the simulator's in-process
// pipe and the tests' scripted transport.
//
// Threads: a transport belongs to one programming task and is used only from
// that task's worker thread.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/common/clock.h"

namespace qzisp {

// Codes for Escape. The numbers are the ones adapters and scripts already
// use for these line functions, so they are kept as they are.
enum EscapeFunction : std::uint32_t {
  kSetRts = 3,  // RTS set: 3.3 V supply on a plain serial line
  kClrRts = 4,  // RTS clear: 5.0 V
  kSetDtr = 5,  // DTR set: target supply on
  kClrDtr = 6,  // DTR clear: target supply off
};

class UsbInterface {
 public:
  virtual ~UsbInterface() = default;

  virtual bool IsOpen() = 0;
  virtual bool Open(std::uint32_t port, std::uint32_t baud) = 0;
  virtual bool Choice(std::uint8_t channel) = 0;
  // Bytes written; 0 on failure.
  virtual std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) = 0;
  // Bytes read, never more than length; 0 on failure or silence.
  virtual std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) = 0;
  virtual void Escape(std::uint32_t function) = 0;
  virtual void Purge() = 0;
  // Whether Write discards the unread input itself, just before it writes
  // (the serial port's discipline). An engine's own purge right before a
  // write is then a second one, and left out.
  virtual bool WritePurges() const { return false; }
  virtual bool Resume() = 0;

  // The clock the transport's waits run on; the engine takes its pauses and
  // deadlines from the same one. Simulated transports answer a VirtualClock.
  virtual Clock& Time() { return Clock::Steady(); }
  // Why the last Open failed, naming the device ("/dev/ttyACM0 is busy:
  // another program has it open"); empty when there is nothing to add.
  virtual std::string OpenFailure() const { return {}; }
  // The owning task's stop flag: a transport that waits (a read, the drain
  // after a write) ends the wait early once it is set.
  void SetStopFlag(const std::atomic<int>* flag) { stopFlag_ = flag; }

 protected:
  bool Stopping() const { return stopFlag_ != nullptr && stopFlag_->load() != 0; }
  const std::atomic<int>* StopFlag() const { return stopFlag_; }

 private:
  const std::atomic<int>* stopFlag_ = nullptr;
};

}  // namespace qzisp
