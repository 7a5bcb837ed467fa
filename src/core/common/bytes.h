#pragma once
#include <cstddef>
#include <cstdint>

namespace qzisp {

// Index of the last non-zero byte + 1 (0 when all zero): the image's blank
// value is 0x00.
inline std::size_t UsedLength(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  return size;
}

}  // namespace qzisp
