/*
 * ScriptedHid stands in for an HID device in tests, driven by a script of replies. Open records
 * the ids and answers Present. Each Write that succeeds is recorded and releases the next scripted
 * batch of replies as input. ReadTimeout hands out one queued report per call; with nothing queued
 * it advances VirtualTime by the timeout and returns 0.
 */
#include "sim/scripted_hid.h"

#include <algorithm>
#include <cstring>

namespace qzisp::sim {

bool ScriptedHid::Open(std::uint16_t vendorId, std::uint16_t productId) {
  OpenedIds.push_back(vendorId);
  OpenedIds.push_back(productId);
  return Present;
}

int ScriptedHid::Write(const std::uint8_t* report, std::size_t length) {
  // A failing write records nothing and keeps its scripted replies for the next write.
  if (FailWrites) return -1;
  Written.emplace_back(report, report + length);
  if (!replies_.empty()) {
    for (auto& r : replies_.front()) input_.push_back(std::move(r));
    replies_.pop_front();
  }
  return static_cast<int>(length);
}

int ScriptedHid::ReadTimeout(std::uint8_t* buffer, std::size_t length, int timeoutMs) {
  ++Reads;
  if (input_.empty()) {
    VirtualTime.Advance(std::chrono::milliseconds(std::max(timeoutMs, 0)));
    return 0;
  }
  const Bytes report = std::move(input_.front());
  input_.pop_front();
  const std::size_t n = std::min(length, report.size());
  if (n > 0) std::memcpy(buffer, report.data(), n);
  return static_cast<int>(n);
}

}  // namespace qzisp::sim
