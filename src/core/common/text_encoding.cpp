#include "common/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace qzisp {
namespace {

std::string Convert(std::string_view in, const char* to, const char* from,
                    std::string_view replacement) {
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
      // EILSEQ or EINVAL: replace one input byte and go on.
      out.append(replacement);
      // Skip the rest of a UTF-8 sequence so one character gives one mark.
      ++src;
      --left;
      if (std::string_view(from) == "UTF-8") {
        while (left > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
          ++src;
          --left;
        }
      }
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) { return Convert(utf8, "GBK", "UTF-8", "?"); }

std::string GbkToUtf8(std::string_view gbk) {
  return Convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD");
}

}  // namespace qzisp
