#pragma once
// Byte tracing for the transports, switched on by QZISP_TRACE=1 in the
// environment. The one place where the core writes to stderr by itself.
#include <cstddef>
#include <cstdint>

namespace qzisp {

bool TraceEnabled();
// "<tag> <hex bytes>" as one line on stderr.
void TraceBytes(const char* tag, unsigned port, const std::uint8_t* data, std::size_t length);

}  // namespace qzisp
