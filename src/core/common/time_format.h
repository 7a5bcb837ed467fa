#pragma once
#include <ctime>
#include <string>

namespace qzisp {

// strftime in local time; "%Y-%m-%d %H:%M:%S" is what the program shows.
std::string FormatLocalTime(std::time_t t, const char* format = "%Y-%m-%d %H:%M:%S");

// The stamp that opens every task log line: "%H:%M:%S <--> ".
std::string LogStamp(std::time_t t);

}  // namespace qzisp
