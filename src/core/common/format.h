#pragma once
#include <string>
#include <string_view>

namespace qzisp {

// printf-style formatting into a std::string. The program's own texts carry
// printf placeholders, so they are formatted exactly as they are written.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same for a format that comes from the string table (not a literal).
std::string FormatText(const char* fmt, ...);

// The text with every control character written out as \xHH (C0 and DEL) or
// \uHHHH (the C1 range U+0080..U+009F in UTF-8), so that a text from a file
// or a chip cannot drive the terminal it is printed on. With keepLines, line
// feeds and tabs stay as they are (a CR LF pair becomes a line feed).
std::string EscapeControls(std::string_view text, bool keepLines = false);

}  // namespace qzisp
