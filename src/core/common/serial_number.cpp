/*
 * Converts a chip's eight serial bytes, least significant first, to and from an unsigned 64-bit
 * value and 16-digit uppercase hex text. Every conversion goes through SerialValue and
 * SetSerialValue, so text, bytes and numbers keep one byte order.
 */
#include "core/common/serial_number.h"

#include <charconv>

#include "core/common/format.h"

namespace qzisp {

std::string SerialHex(const std::uint8_t* littleEndian8) {
  std::string s;
  // Starts at byte 7 so the most significant byte prints first: bytes {0x01, 0, 0, 0, 0, 0, 0, 0}
  // give "0000000000000001".
  for (int i = 7; i >= 0; --i) s += Format("%02X", littleEndian8[i]);
  return s;
}

std::string SerialHexOf(std::uint64_t value) {
  std::uint8_t b[8];
  SetSerialValue(b, value);
  return SerialHex(b);
}

bool ParseSerialHex(const std::string& text, std::uint8_t* littleEndian8) {
  // Only 1 to 16 hex digits pass, so the value always fits in 64 bits and the output bytes are
  // left untouched on any refusal.
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  SetSerialValue(littleEndian8, v);
  return true;
}

std::uint64_t SerialValue(const std::uint8_t* littleEndian8) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | littleEndian8[i];
  return v;
}

void SetSerialValue(std::uint8_t* littleEndian8, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) littleEndian8[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t SerialAdvance(std::uint64_t value, std::int32_t step) {
  // The step is sign-extended before the unsigned add, so a step of -1 on 0 wraps to
  // 0xFFFFFFFFFFFFFFFF.
  return value + static_cast<std::uint64_t>(static_cast<std::int64_t>(step));
}

}  // namespace qzisp
