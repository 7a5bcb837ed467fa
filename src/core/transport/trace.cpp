#include "core/transport/trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qzisp {

bool TraceEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("QZISP_TRACE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  return enabled;
}

void TraceBytes(const char* tag, unsigned port, const std::uint8_t* data, std::size_t length) {
  if (!TraceEnabled()) return;
  std::string line;
  char head[48];
  std::snprintf(head, sizeof head, "qzisp COM%u %s", port, tag);
  line = head;
  for (std::size_t i = 0; i < length; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", data[i]);
    line += b;
  }
  line += '\n';
  // One write per line so lines of parallel tasks do not interleave.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace qzisp
