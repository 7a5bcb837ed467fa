#include "core/common/time_format.h"

namespace qzisp {

std::string FormatLocalTime(std::time_t t, const char* format) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string LogStamp(std::time_t t) {
  return FormatLocalTime(t, "%H:%M:%S <--> ");
}

}  // namespace qzisp
