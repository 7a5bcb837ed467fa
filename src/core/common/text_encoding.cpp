#include "core/common/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace qzisp {
namespace {

// unit: the size of the code unit to skip over a byte sequence iconv
// refuses (2 for UTF-16, whose byte order the BOM set once and for all).
std::string Convert(std::string_view in, const char* to, const char* from,
                    std::string_view replacement, size_t unit = 1) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 2 + 4);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[256];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = ::iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace one code unit and go on.
      out.append(replacement);
      if (left < unit) break;
      src += unit;
      left -= unit;
      if (unit == 1) {
        // Skip the rest of a UTF-8 sequence so one character gives one mark.
        if (std::string_view(from) == "UTF-8") {
          while (left > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
            ++src;
            --left;
          }
        }
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      }
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  // GBK keeps ASCII as it is: a text of ASCII alone (most model names, at
  // every model load) needs no converter opened.
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  return Convert(utf8, "GBK", "UTF-8", "?");
}

std::string Utf16ToUtf8(std::string_view bytes) {
  return Convert(bytes.substr(0, bytes.size() & ~size_t{1}), "UTF-8", "UTF-16", "\xEF\xBF\xBD", 2);
}

std::string GbkToUtf8(std::string_view gbk) {
  return Convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD");
}

std::vector<Utf8Char> SplitUtf8(std::string_view s) {
  std::vector<Utf8Char> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 1;
    std::uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    out.push_back({i, len, cp});
    i += len;
  }
  return out;
}

}  // namespace qzisp
