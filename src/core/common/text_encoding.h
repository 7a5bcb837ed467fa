#pragma once
// Conversion between the program's internal UTF-8 and GBK (code page 936),
// the byte form that project files and chip answers use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzisp {

// Characters that GBK cannot represent become '?'.
std::string Utf8ToGbk(std::string_view utf8);
// UTF-16 text that starts with its byte-order mark; bad units become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes);
// Invalid GBK sequences become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// One character of a UTF-8 text: where it starts, how many bytes it takes,
// its code point.
struct Utf8Char {
  std::size_t pos, len;
  std::uint32_t cp;
};
// The characters of a UTF-8 text; a byte that starts no valid sequence
// counts as one character, its code point the byte's value.
std::vector<Utf8Char> SplitUtf8(std::string_view s);

}  // namespace qzisp
