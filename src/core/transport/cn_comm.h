#pragma once
// CnComm: the serial port object behind Serial, over termios.
//
// Raw 8N1 at any rate (termios2 / BOTHER, so 56000 and 250000 work), no flow
// control, opened exclusively (TIOCEXCL plus flock; Close gives both back, so
// the next open, by this process or another, finds the port free). All I/O is
// synchronous and bounded:
//  - Open runs the open(2) on a short-lived opener thread and waits for it
//    at most kOpenWaitMs; a descriptor that arrives later is closed by the
//    opener itself, so a hanging driver never leaves the port held.
//  - Read(n) returns as soon as n bytes are in, else 20 ms after the last
//    byte once one arrived, else after 20 + 5*n ms (interval, multiplier
//    and constant time-outs of 20 / 5 / 20 ms, which the engines' waits and
//    retry counts were tuned against), with ppoll.
//  - Write queues the bytes within 300 ms and then waits for them to leave:
//    the engines time their replies from the end of a write, so a write
//    must not return while its bytes are still queued. The wait is bounded
//    by 300 ms plus the bytes' time on the line (tcdrain would hang on an
//    adapter that stops taking data).
//  - A read or the drain ends early once *Stop is set (checked every 20 ms).
//
// Threads: one owner thread; the opener thread touches only its own state.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qzisp {

class CnComm {
 public:
  // Opens a device node; returns a descriptor or -1. Replaceable for tests
  // (a slow opener shows the bounded wait).
  using OpenFunction = std::function<int(const std::string& path)>;

  static constexpr int kOpenWaitMs = 1000;
  // Pause after the opener returned, before the port is used: the timing the
  // adapters in the field have always been driven with.
  static constexpr int kSettleMs = 100;
  static constexpr int kReadIntervalMs = 20;
  static constexpr int kReadMultiplierMs = 5;
  static constexpr int kReadConstantMs = 20;
  static constexpr int kWriteConstantMs = 300;
  static constexpr int kStopSliceMs = 20;

  // Why the last Open failed.
  enum class OpenError { None, Missing, Busy, Denied, NotTerminal, TimedOut, Other };

  CnComm();
  explicit CnComm(OpenFunction opener);
  ~CnComm();
  CnComm(const CnComm&) = delete;
  CnComm& operator=(const CnComm&) = delete;

  // The default opener: O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC.
  static int OpenDeviceNode(const std::string& path);

  bool IsOpen() const { return Handle >= 0; }
  // Closes a port held before. false when the node cannot be opened within
  // the wait, is held by someone else, is no terminal, or refuses the rate.
  bool Open(std::uint32_t port, const std::string& devicePath, std::uint32_t baud);
  void Close();

  // Discards received bytes not read yet; never output already written.
  void PurgeInput();
  // false on failure (the caller closes the port).
  bool Write(const std::uint8_t* data, std::size_t length);
  // Bytes read (0 = silence), or -1 on failure (hang-up, I/O error).
  long Read(std::uint8_t* buf, std::size_t length);
  // kSetDtr / kClrDtr / kSetRts / kClrRts; errors ignored (pseudo-terminals
  // have no modem lines).
  void Escape(std::uint32_t function);

  // "<path> is busy: another program has it open" and the like; empty
  // after a successful Open.
  std::string OpenErrorText() const;

  int Handle = -1;
  OpenError LastOpenError = OpenError::None;
  const std::atomic<int>* Stop = nullptr;  // the owning task's stop flag
  std::uint32_t PortNumber = 0;
  std::string PortName;  // the device path
  std::uint32_t BaudRate = 0;

 private:
  bool SetLine(std::uint32_t baud);
  // Waits until the output queue is empty: false past the write bound.
  bool Drain(std::size_t length);

  OpenFunction opener_;
  // The last read(2) filled what it asked for, so bytes may still be
  // waiting: the next Read reads before it polls.
  bool mayHaveInput_ = false;
};

}  // namespace qzisp
