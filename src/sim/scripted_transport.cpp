/*
 * Plays a scripted serial peer. Write drops unread input, records the bytes and queues the next
 * reply given to Reply for reading. Read returns at most MaxChunk bytes of that input and, when it
 * gets less than it asked for, advances VirtualTime by the line's time-out instead of sleeping.
 */
#include "sim/scripted_transport.h"

#include <algorithm>

namespace qzisp::sim {

std::uint32_t ScriptedTransport::Write(const std::uint8_t* data, std::uint32_t length) {
  input_.clear();
  if (!Opened || length == 0 || data == nullptr) return 0;
  Writes.emplace_back(data, data + length);
  if (!replies_.empty()) {
    input_.insert(input_.end(), replies_.front().begin(), replies_.front().end());
    replies_.pop_front();
  }
  if (OnWrite) OnWrite(Writes.size() - 1);
  return length;
}

std::uint32_t ScriptedTransport::Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t) {
  ++Reads;
  if (!Opened || buf == nullptr) return 0;
  std::size_t n = std::min({static_cast<std::size_t>(length), input_.size(), MaxChunk});
  std::copy_n(input_.begin(), n, buf);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  if (n < length)
    VirtualTime.Advance(std::chrono::milliseconds(20 + 5 * static_cast<long>(length)));
  return static_cast<std::uint32_t>(n);
}

Bytes ScriptedTransport::AllWritten() const {
  Bytes all;
  for (const auto& w : Writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

}  // namespace qzisp::sim
