/*
 * Converts between two 16-bit protection masks and the protection bytes at offsets 0x80-0xFF of an
 * option area. WriteProtectionBytes picks a layout by series value, while ReadProtectionMasks maps
 * either a small code or a series value to a layout through LayoutOf. Each mask bit stands for one
 * kGroupSize group.
 */
#include "core/image/option_area.h"

#include <cstring>

namespace qzisp {
namespace {

constexpr std::uint32_t kGroupSize = 0x1000;

std::uint8_t Complement(std::uint8_t b) {
  // Zero maps to zero instead of 0xFF, so an unprotected byte's companion stays 0; for example,
  // 0x0F gives 0xF0.
  return b ? static_cast<std::uint8_t>(0xFF - b) : 0;
}
bool Bit(unsigned value, int k) {
  return (value >> k) & 1u;
}

enum class Layout { Sixteen, Eight, Four };

// Codes 0, 1 and 2 name the same layouts as series 0x1700, 0x1800 and 0xA00.
std::optional<Layout> LayoutOf(std::uint32_t mcuSeries) {
  switch (mcuSeries) {
    case 0:
    case 0x1700:
      return Layout::Sixteen;
    case 1:
    case 0x1800:
      return Layout::Eight;
    case 2:
    case 0xA00:
      return Layout::Four;
    default:
      return std::nullopt;
  }
}

}  // namespace

void WriteProtectionBytes(std::uint32_t series, ProtectionMasks masks, std::uint8_t* option) {
  const std::uint16_t movc = masks.Movc, iap = masks.Iap;
  // Clearing first leaves zeros in every byte the layout does not use, and in the whole half for
  // unknown series.
  std::memset(option + 0x80, 0, 0x80);
  switch (series) {
    case 0xA00:
      // Four groups share one byte; for example, movc 0x3 and iap 0x5 give 0x53.
      option[0x88] = static_cast<std::uint8_t>((movc & 0x0F) | ((iap & 0x0F) << 4));
      break;
    case 0x1800:
      option[0x80] = static_cast<std::uint8_t>(movc & 0xFF);
      option[0x81] = static_cast<std::uint8_t>(iap & 0xFF);
      break;
    case 0x1700:
      option[0x80] = static_cast<std::uint8_t>(movc & 0xFF);
      option[0x82] = static_cast<std::uint8_t>(movc >> 8);
      option[0x81] = Complement(option[0x80]);
      option[0x83] = Complement(option[0x82]);
      for (int j = 0; j < 8; ++j) {
        // For example, iap bits 0 and 1 set to 1 and 0 give b = 0x0F, stored with 0xF0 after it.
        const std::uint8_t b = static_cast<std::uint8_t>((Bit(iap, 2 * j) ? 0x0F : 0) |
                                                         (Bit(iap, 2 * j + 1) ? 0xF0 : 0));
        option[0x90 + 2 * j] = b;
        option[0x91 + 2 * j] = Complement(b);
      }
      break;
    default:
      break;
  }
}

std::optional<ProtectionMasks> ReadProtectionMasks(std::uint32_t mcuSeries, std::uint32_t flashSize,
                                                   const std::uint8_t* o) {
  const std::optional<Layout> layout = LayoutOf(mcuSeries);
  if (!layout) return std::nullopt;
  ProtectionMasks m;
  for (int k = 0; k < 16; ++k) {
    // For example, flashSize 0x4000 keeps groups 0 to 3, because group 4 starts exactly at 0x4000.
    if (static_cast<std::uint32_t>(k) * kGroupSize >= flashSize) continue;
    bool movcOn = false, iapOn = false;
    switch (*layout) {
      case Layout::Sixteen: {
        movcOn = k < 8 ? Bit(o[0x80], k) : Bit(o[0x82], k - 8);
        // The IAP pairs: group 2j is the low nibble of 0x90 + 2j, group
        // 2j + 1 its high nibble.
        const std::uint8_t pair = o[0x90 + 2 * (k / 2)];
        // Any nonzero bit in the nibble counts as protected.
        iapOn = (k % 2 == 0 ? (pair & 0x0F) : (pair & 0xF0)) != 0;
        break;
      }
      case Layout::Eight:
        movcOn = k < 8 && Bit(o[0x80], k);
        iapOn = k < 8 && Bit(o[0x81], k);
        break;
      case Layout::Four:
        movcOn = k < 4 && Bit(o[0x88], k);
        iapOn = k < 4 && Bit(o[0x88], k + 4);
        break;
    }
    if (movcOn) m.Movc = static_cast<std::uint16_t>(m.Movc | (1u << k));
    if (iapOn) m.Iap = static_cast<std::uint16_t>(m.Iap | (1u << k));
  }
  return m;
}

}  // namespace qzisp
