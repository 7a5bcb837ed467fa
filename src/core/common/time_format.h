#pragma once
#include <ctime>
#include <string>

namespace qzisp {

// strftime in local time; "%Y-%m-%d %H:%M:%S" is what the program shows.
std::string FormatLocalTime(std::time_t t, const char* format = "%Y-%m-%d %H:%M:%S");

// ISO 8601 local time with its offset from UTC: "2026-12-13T10:15:02+01:00",
// which says the moment whatever the zone of whoever reads it.
std::string FormatIsoTime(std::time_t t);

// The stamp that opens every task log line: "%H:%M:%S <--> ".
std::string LogStamp(std::time_t t);

}  // namespace qzisp
