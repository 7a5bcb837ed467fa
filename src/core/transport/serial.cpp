#include "core/transport/serial.h"

#include "core/transport/port_map.h"
#include "core/transport/trace.h"

namespace qzisp {

bool Serial::Open(std::uint32_t port, std::uint32_t baud) {
  if (port - 1 > kMaxPort - 1) return false;  // outside 1..1024: touch nothing
  auto entry = PortMap::Instance().Lookup(port);
  if (!entry) {
    if (comm_.IsOpen()) comm_.Close();
    comm_.LastOpenError = CnComm::OpenError::None;
    return false;
  }
  comm_.Stop = StopFlag();
  bool ok = comm_.Open(port, entry->DevicePath, baud);
  if (TraceEnabled()) TraceBytes(ok ? "open" : "open failed", port, nullptr, 0);
  return ok;
}

std::uint32_t Serial::Write(const std::uint8_t* data, std::uint32_t length) {
  comm_.PurgeInput();
  if (!comm_.IsOpen() || length == 0 || data == nullptr) return 0;
  TraceBytes("tx", comm_.PortNumber, data, length);
  if (!comm_.Write(data, length)) {
    TraceBytes("write failed", comm_.PortNumber, nullptr, 0);
    comm_.Close();
    return 0;
  }
  return length;
}

std::uint32_t Serial::Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t) {
  if (!comm_.IsOpen() || length == 0 || buf == nullptr) return 0;
  long n = comm_.Read(buf, length);
  if (n < 0) {
    TraceBytes("read failed", comm_.PortNumber, nullptr, 0);
    comm_.Close();
    return 0;
  }
  if (n > 0) TraceBytes("rx", comm_.PortNumber, buf, static_cast<std::size_t>(n));
  return static_cast<std::uint32_t>(n);
}

}  // namespace qzisp
