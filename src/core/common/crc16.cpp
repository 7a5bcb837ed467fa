#include "core/common/crc16.h"

#include <array>

namespace qzisp {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t[i] = crc;
  }
  return t;
}

constexpr auto kTable = MakeTable();
static_assert(kTable[1] == 0x1021 && kTable[255] == 0x1EF0);

}  // namespace

// Left out of the fuzzers' coverage (clang builds them): no input steers a
// branch in here, and the comparison reports that the instrumentation adds
// to every loop round (two per byte, a 64 KiB image per description the
// fuzz targets load) were most of a description's load.
#if defined(__clang__)
#define QZISP_NO_FUZZ_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QZISP_NO_FUZZ_COVERAGE
#endif

QZISP_NO_FUZZ_COVERAGE std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* data,
                                           std::size_t length) {
  std::uint16_t crc = initial;
  // The index is masked to the table: no bounds check per byte (checked
  // builds made one, a fifth of an image open under the fuzzer).
  const std::uint16_t* table = kTable.data();
  for (std::size_t i = 0; i < length; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

}  // namespace qzisp
