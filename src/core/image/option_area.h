#pragma once
// The protection bytes of the option area (0x80-0xFF): flash is protected
// in sixteen groups of 4 KiB against MOVC reads and against IAP
// erase/write, and each chip family stores the two choices in its own
// layout. The document builds these bytes from its selection masks for
// every front end alike, so a chip programmed from the command line holds
// exactly what the desktop program writes for the same model.
#include <cstdint>
#include <optional>

namespace qzisp {

// The two selection masks, bit k = group k protected.
struct ProtectionMasks {
  std::uint16_t Movc = 0;
  std::uint16_t Iap = 0;
};

// The protection bytes of a family's layout (Series 0xA00: 4 groups,
// 0x1800: 8, 0x1700: 16) written into option[0x80..0xFF], which is cleared
// first; families without a layout get zeros.
void WriteProtectionBytes(std::uint32_t series, ProtectionMasks masks, std::uint8_t* option);

// The masks that protection bytes stand for, read in the layout McuSeries
// names (0 or 0x1700: 16 groups, 1 or 0x1800: 8, 2 or 0xA00: 4). Groups
// starting at or beyond flashSize are left out. Nothing for a family without
// a layout.
std::optional<ProtectionMasks> ReadProtectionMasks(std::uint32_t mcuSeries, std::uint32_t flashSize,
                                                   const std::uint8_t* option);

}  // namespace qzisp
