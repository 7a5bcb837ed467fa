/*
 * Turns a command-line page list into an 8-byte page bitmap, building it in a local map that
 * reaches the caller only on success. "all" and "used" set a leading run of bits. Any other list
 * is split at commas, and each part is read as one page or an a-b range. For example, "0-5,9"
 * gives byte 0 = 0x3F and byte 1 = 0x02.
 */
#include "cli/page_list.h"

#include <cstring>

#include "core/common/format.h"
#include "core/image/qzisp_doc.h"

namespace qzisp::cli {
namespace {

// Only one to three digits pass, so stoul cannot throw and the value stays below 1000.
bool ParseNumber(const std::string& text, unsigned& out) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = static_cast<unsigned>(std::stoul(text));
  return true;
}

}  // namespace

bool ParsePageList(const std::string& list, unsigned romPages, unsigned codePages,
                   std::uint8_t map[8], std::string& error) {
  std::uint8_t out[8] = {};
  // This clamp keeps both the "all"/"used" run and the range check within kPageCount.
  if (romPages > kPageCount) romPages = kPageCount;
  if (list == "all" || list == "used") {
    // "used" stops at the smaller count: with 10 code pages on an 8-page chip, it sets pages 0-7.
    const unsigned end = list == "all" ? romPages : std::min(codePages, romPages);
    for (unsigned p = 0; p < end; ++p) out[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
    std::memcpy(map, out, sizeof out);
    return true;
  }
  if (list.empty()) {
    error = "an empty page list (give pages such as 0-5,9, or all, or used)";
    return false;
  }
  size_t at = 0;
  // The `<=` gives a trailing comma an empty last part, which is then refused: "0-5," fails on "".
  while (at <= list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string part = list.substr(at, comma - at);
    const size_t dash = part.find('-');
    unsigned first = 0, last = 0;
    const bool ok = dash == std::string::npos ? ParseNumber(part, first) && (last = first, true)
                                              : ParseNumber(part.substr(0, dash), first) &&
                                                    ParseNumber(part.substr(dash + 1), last);
    if (!ok || first > last) {
      error = "not a page or range: \"" + part + "\" (give pages such as 0-5,9, or all, or used)";
      return false;
    }
    if (last >= romPages) {
      error = Format("page %u is beyond the chip's %u pages (0-%u)", last, romPages,
                     romPages ? romPages - 1 : 0);
      return false;
    }
    for (unsigned p = first; p <= last; ++p) out[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
    // After the last part, comma equals the list's size, so at passes it and the loop ends.
    at = comma + 1;
  }
  std::memcpy(map, out, sizeof out);
  return true;
}

}  // namespace qzisp::cli
