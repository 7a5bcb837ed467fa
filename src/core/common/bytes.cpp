#include "core/common/bytes.h"

#include <cstring>

#include "core/common/no_fuzz_coverage.h"

namespace qzisp {

// Out of the fuzzers' coverage: every image load measures 64 KiB or more
// with it, and no input steers its loop.
QZISP_NO_FUZZ_COVERAGE std::size_t UsedLength(const std::uint8_t* data, std::size_t size) {
  while (size >= 64) {
    // Word by word: one copy of 64 bytes is a library call in checked builds.
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < 64; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + size - 64 + i, sizeof word);
      any |= word;
    }
    if (any != 0) break;
    size -= 64;
  }
  while (size > 0 && data[size - 1] == 0) --size;
  return size;
}

}  // namespace qzisp
