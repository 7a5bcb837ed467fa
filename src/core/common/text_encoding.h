#pragma once
// Conversion between the program's internal UTF-8 and GBK (code page 936),
// the byte form that project files and chip answers use.
#include <string>
#include <string_view>

namespace qzisp {

// Characters that GBK cannot represent become '?'.
std::string Utf8ToGbk(std::string_view utf8);
// UTF-16 text that starts with its byte-order mark; bad units become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes);
// Invalid GBK sequences become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace qzisp
