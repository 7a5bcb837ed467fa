#pragma once
// Where things live in the chip's option area (the document's OptionImage
// and what a cycle writes). The serial number and ID are stored least
// significant byte first; the code CRC16 little-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qzisp::option {

inline constexpr std::size_t kSerialNumber = 0x00;    // 8 bytes
inline constexpr std::size_t kId = 0x08;              // 8 bytes
inline constexpr std::size_t kSerialAreaSize = 0x10;  // serial number and ID together
inline constexpr std::size_t kCodeCrcLow = 0x10;
inline constexpr std::size_t kCodeCrcHigh = 0x11;
inline constexpr std::size_t kChipPassword = 0x20;     // 4 bytes (8 on series 0)
inline constexpr std::size_t kCodeOptionFirst = 0x30;  // code options 0x30-0x3A
inline constexpr std::size_t kResetLevel = 0x30;       // 0 = high level resets, 1 = low
inline constexpr std::size_t kResetPin = 0x31;         // 0 = external reset, 1 = GPIO
inline constexpr std::size_t kCrystal = 0x32;          // 0 = 32.768 kHz, 1 = high frequency
inline constexpr std::size_t kWaitTime = 0x38;         // 0 = 8 ms, 1 = 4 ms, 2 = 1 ms, 3 = 16 ms
inline constexpr std::size_t kBrownOut = 0x39;         // 0..7 = 1.8 V .. 4.2 V
inline constexpr std::size_t kWatchdog = 0x3A;         // 1 = watchdog reset forbidden
inline constexpr std::size_t kCodeOptionLast = 0x3A;
inline constexpr std::size_t kOptionByte3E = 0x3E;  // paired with its complement at 0x3F
inline constexpr std::size_t kHighBlock = 0x80;     // second half of the 256-byte area
inline constexpr std::size_t kAreaSize = 0x100;

// The code CRC16 as the option area holds it.
inline std::uint16_t CodeCrc(const std::uint8_t* area) {
  return static_cast<std::uint16_t>(area[kCodeCrcLow] | (area[kCodeCrcHigh] << 8));
}
inline void SetCodeCrc(std::uint8_t* area, std::uint16_t crc) {
  area[kCodeCrcLow] = static_cast<std::uint8_t>(crc & 0xFF);
  area[kCodeCrcHigh] = static_cast<std::uint8_t>(crc >> 8);
}

// The profile's key for the option byte at `offset` ("OPTION0_0X%02X"): a
// model's configuration and the series' copy in the profile name their bytes
// so. Written into a buffer, as some thirty of them are read and written per
// model. The offsets are the option area's, two hexadecimal digits each.
class ProfileKey {
 public:
  explicit ProfileKey(std::size_t offset) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::memcpy(text_, "OPTION0_0X", 10);
    text_[10] = kHex[(offset >> 4) & 0xF];
    text_[11] = kHex[offset & 0xF];
  }
  operator std::string_view() const { return {text_, sizeof text_}; }

 private:
  char text_[12];
};
static_assert(kAreaSize == 0x100);  // every offset has two digits

}  // namespace qzisp::option
