// Page lists as typed on the command line (--erase-pages, --burn-pages).
//
// Input: a byte with the chip's page count, a byte with the code's page
// count, then the list. A list that is taken selects only pages of the
// chip and reads back the same from its own printed form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/page_list.h"
#include "core/image/qzisp_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned romPages = data[0] % 70, codePages = data[1] % 70;
  const std::string list(reinterpret_cast<const char*>(data + 2), size - 2);
  std::uint8_t map[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  std::string error;
  if (!qzisp::cli::ParsePageList(list, romPages, codePages, map, error)) {
    if (error.empty()) std::abort();
    for (auto b : map)
      if (b != 0xA5) std::abort();  // a refused list leaves the map alone
    return 0;
  }
  for (unsigned p = 0; p < qzisp::kPageCount; ++p)
    if (qzisp::PageBit(map, p) && p >= romPages) std::abort();
  const std::string shown = qzisp::cli::FormatPageList(map);
  if (shown == "none") return 0;
  std::uint8_t again[8];
  if (!qzisp::cli::ParsePageList(shown, romPages, codePages, again, error) ||
      std::memcmp(map, again, 8) != 0)
    std::abort();
  return 0;
}
