#pragma once
// A chip's serial number and ID: eight option bytes each, least significant
// first, taken as an unsigned 64-bit number that a series advances by a
// signed step modulo 2^64, as the chip's own counter would. One place for
// their text, their parsing and their arithmetic.
#include <cstdint>
#include <string>

namespace qzisp {

// A serial number and an ID as programmed: 8 bytes each, least significant
// first (the option area's bytes 0x00-0x0F).
struct SerialPair {
  std::uint8_t Sn[8] = {};
  std::uint8_t Id[8] = {};
  bool operator==(const SerialPair&) const = default;
};

// 16 hexadecimal digits, most significant first.
std::string SerialHex(const std::uint8_t* littleEndian8);
std::string SerialHexOf(std::uint64_t value);
// 1 to 16 hexadecimal digits; false (nothing written) for anything else.
[[nodiscard]] bool ParseSerialHex(const std::string& text, std::uint8_t* littleEndian8);
std::uint64_t SerialValue(const std::uint8_t* littleEndian8);
void SetSerialValue(std::uint8_t* littleEndian8, std::uint64_t value);
// value + step modulo 2^64, as on the chip (steps are signed).
std::uint64_t SerialAdvance(std::uint64_t value, std::int32_t step);

}  // namespace qzisp
