/*
 * Formats printf-style text into a std::string in two passes: vsnprintf first measures the result,
 * then writes it into a buffer of that size. Format serves checked literal formats, while
 * FormatText takes formats from the string table. EscapeControls uses Format to turn control bytes
 * into visible escapes.
 */
#include "core/common/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qzisp {
namespace {

std::string VFormat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  // Measures on a copy because vsnprintf consumes the va_list, and ap is needed again for the
  // write.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // Also covers an encoding error, which returns a negative count.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VFormat(fmt, ap);
  va_end(ap);
  return s;
}

std::string FormatText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::string s = VFormat(fmt, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  return s;
}

std::string EscapeControls(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (keepLines && (c == '\n' || c == '\t')) {
      out += static_cast<char>(c);
    } else if (keepLines && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Drops only the CR of a CR LF pair; the LF is kept on the next pass.
      continue;
    } else if (c < 0x20 || c == 0x7F) {
      out += Format("\\x%02X", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += Format("\\u%04X", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qzisp
