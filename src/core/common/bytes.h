#pragma once
#include <cstddef>
#include <cstdint>

namespace qzisp {

// Index of the last non-zero byte + 1 (0 when all zero): the image's blank
// value is 0x00. The blank tail is skipped 64 bytes at a time: an open
// measures the 128 KiB load buffer, most of it blank.
std::size_t UsedLength(const std::uint8_t* data, std::size_t size);

}  // namespace qzisp
