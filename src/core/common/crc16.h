#pragma once
// CRC-16/XMODEM: polynomial 0x1021, initial value as given (0 for every image
// check), not reflected, no final XOR. "abc" gives 0x9DD6; any all-zero range
// gives 0.
#include <cstddef>
#include <cstdint>

namespace qzisp {

std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* data, std::size_t length);

// The CRC continued over length zero bytes (the image's blank value),
// without reading them: Crc16(crc, zeros, length) for a buffer of zeros.
std::uint16_t Crc16Blank(std::uint16_t crc, std::size_t length);

// The CRC of the single byte b from 0: Crc16(0, &b, 1), one table entry.
std::uint16_t Crc16OfByte(std::uint8_t b);

}  // namespace qzisp
