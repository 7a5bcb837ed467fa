/*
 * Simulates a serial line to a SimChip entirely in virtual time. Write drops unread input, charges
 * the clock for sending, lets the chip answer and schedules the reply as a Chunk due at the answer
 * time plus its wire time. Arrive moves due chunks into input_, and Read takes bytes from there,
 * jumping the clock to each next arrival until its deadline. txFree_ keeps replies from
 * overlapping on the line.
 */
#include "sim/sim_pipe.h"

#include <algorithm>

namespace qzisp::sim {
namespace {
// The Serial read time-outs.
constexpr auto kInterval = std::chrono::milliseconds(20);
constexpr auto kConstant = std::chrono::milliseconds(20);
constexpr auto kPerByte = std::chrono::milliseconds(5);
}  // namespace

SimPipe::SimPipe(ChipConfig config, std::uint32_t lineBaud)
    : chip_(std::move(config)), lineBaud_(lineBaud) {
  start_ = txFree_ = clock_.Now();
}

// Charges 10 bits per byte; for example, 10 bytes at 115200 baud take about 868 microseconds.
SimClock::duration SimPipe::Wire(std::size_t bytes) const {
  if (lineBaud_ == 0) return SimClock::duration::zero();
  return std::chrono::duration_cast<SimClock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000000LL / lineBaud_));
}

bool SimPipe::Open(std::uint32_t, std::uint32_t) {
  // The port and baud arguments are ignored. Chunks still in flight survive a reopen.
  if (chip_.Vanished()) return false;
  open_ = true;
  input_.clear();
  return true;
}

void SimPipe::Arrive() {
  while (!inflight_.empty() && inflight_.front().at <= clock_.Now()) {
    input_.insert(input_.end(), inflight_.front().bytes.begin(), inflight_.front().bytes.end());
    inflight_.pop_front();
  }
}

void SimPipe::Purge() {
  Arrive();
  input_.clear();
}

std::uint32_t SimPipe::Write(const std::uint8_t* data, std::uint32_t length) {
  // Purge takes in the replies that are already due before discarding input, so only chunks still
  // in flight outlive the write.
  Purge();
  if (!open_ || length == 0 || data == nullptr) return 0;
  clock_.Advance(Wire(length));  // a write returns once its bytes are out
  std::vector<std::uint8_t> reply;
  chip_.Receive(data, length, clock_.Now(), reply);
  if (chip_.Vanished()) {
    open_ = false;
    inflight_.clear();
    input_.clear();
    return 0;
  }
  if (!reply.empty()) {
    const ChipConfig& config = chip_.Config();
    const auto answerAt = config.Timing.SendAt(
        clock_.Now(), std::chrono::milliseconds(config.Fault.ReplyDelayMs), random_);
    // A reply starts no earlier than the end of the one before it. If the previous reply ends at
    // 10 ms and the answer is ready at 8 ms, 3 bytes at 9600 baud (3.125 ms) arrive at 13.125 ms.
    auto at = std::max(answerAt, txFree_) + Wire(reply.size());
    txFree_ = at;
    inflight_.push_back({at, std::move(reply)});
  }
  return length;
}

std::uint32_t SimPipe::Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t) {
  if (!open_ || length == 0 || buf == nullptr) return 0;
  // For a 4-byte read the whole budget is 40 ms. Each byte taken moves the deadline to 20 ms after
  // it, but never past that budget. The timeoutMs argument is ignored.
  const auto total = clock_.Now() + kConstant + kPerByte * length;
  auto deadline = total;
  std::uint32_t got = 0;
  for (;;) {
    Arrive();
    while (got < length && !input_.empty()) {
      buf[got++] = input_.front();
      input_.pop_front();
      deadline = std::min(total, clock_.Now() + kInterval);
    }
    if (got == length) return got;
    // A chunk due before the deadline makes the clock jump to it and the loop go on; otherwise the
    // clock goes to the deadline and the read returns what it has.
    if (!inflight_.empty() && inflight_.front().at <= deadline) {
      clock_.AdvanceTo(inflight_.front().at);
      continue;
    }
    clock_.AdvanceTo(deadline);
    return got;
  }
}

}  // namespace qzisp::sim
