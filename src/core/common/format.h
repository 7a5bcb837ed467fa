#pragma once
#include <string>

namespace qzisp {

// printf-style formatting into a std::string. The program's own texts carry
// printf placeholders, so they are formatted exactly as they are written.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same for a format that comes from the string table (not a literal).
std::string FormatText(const char* fmt, ...);

}  // namespace qzisp
