/*
 * Formats a time_t in local time through strftime, with ISO 8601 and log-line shapes built on it.
 */
#include "core/common/time_format.h"

namespace qzisp {

std::string FormatLocalTime(std::time_t t, const char* format) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[128];
  // strftime returns 0 when the text would not fit in 128 bytes, so the result is then empty.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string FormatIsoTime(std::time_t t) {
  std::string s = FormatLocalTime(t, "%Y-%m-%dT%H:%M:%S%z");
  // strftime's %z is "+0100"; ISO 8601's extended form wants "+01:00".
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

std::string LogStamp(std::time_t t) {
  return FormatLocalTime(t, "%H:%M:%S <--> ");
}

}  // namespace qzisp
