#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qzisp {

// Index of the last non-zero byte + 1 (0 when all zero): the image's blank
// value is 0x00. The blank tail is skipped 64 bytes at a time: an open
// measures the 128 KiB load buffer, most of it blank.
inline std::size_t UsedLength(const std::uint8_t* data, std::size_t size) {
  while (size >= 64) {
    std::uint64_t words[8];
    std::memcpy(words, data + size - 64, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7]) !=
        0)
      break;
    size -= 64;
  }
  while (size > 0 && data[size - 1] == 0) --size;
  return size;
}

}  // namespace qzisp
