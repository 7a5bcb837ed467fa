#include "core/common/crc16.h"

#include <array>
#include <cstring>

#include "core/common/no_fuzz_coverage.h"

namespace qzisp {
namespace {

constexpr std::uint16_t kPoly = 0x1021;

// Table k steps a byte through k + 1 bytes of the register at once: entry b
// of table k is b·x^(16 + 8k) mod the polynomial. Table 0 is the byte-wise
// table; eight bytes take one read of each of the eight (slicing by 8).
constexpr std::array<std::array<std::uint16_t, 256>, 8> MakeTables() {
  std::array<std::array<std::uint16_t, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kPoly : crc << 1);
    t[0][i] = crc;
  }
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

constexpr auto kTables = MakeTables();
static_assert(kTables[0][1] == 0x1021 && kTables[0][255] == 0x1EF0);

// a·b mod the polynomial, both as 16-bit remainders.
constexpr std::uint16_t MulMod(std::uint16_t a, std::uint16_t b) {
  std::uint16_t product = 0;
  for (int bit = 15; bit >= 0; --bit) {
    product =
        static_cast<std::uint16_t>((product & 0x8000) ? (product << 1) ^ kPoly : product << 1);
    if ((b >> bit) & 1) product ^= a;
  }
  return product;
}

// x^(8·2^k) mod the polynomial: a zero byte multiplies the register by x^8,
// 2^k of them by this.
constexpr std::array<std::uint16_t, 64> MakeZeroPowers() {
  std::array<std::uint16_t, 64> p{};
  p[0] = 0x0100;  // x^8
  for (unsigned k = 1; k < 64; ++k) p[k] = MulMod(p[k - 1], p[k - 1]);
  return p;
}

constexpr auto kZeroPowers = MakeZeroPowers();
static_assert(MulMod(0x8000, 0x0002) == kPoly);  // x^15·x = x^16 = the polynomial's rest

// Bytes at the start that are zero; 8 at a time.
QZISP_NO_FUZZ_COVERAGE std::size_t LeadingZeros(const std::uint8_t* data, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (word != 0) break;
  }
  while (i < length && data[i] == 0) ++i;
  return i;
}

// Bytes at the end that are zero; 8 at a time.
QZISP_NO_FUZZ_COVERAGE std::size_t TrailingZeros(const std::uint8_t* data, std::size_t length) {
  std::size_t n = length;
  for (; n >= 8; n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + n - 8, sizeof word);
    if (word != 0) break;
  }
  while (n > 0 && data[n - 1] == 0) --n;
  return length - n;
}

}  // namespace

// Left out of the fuzzers' coverage: no input steers a branch in here, and
// the comparison reports of every loop round (two per byte, a 64 KiB image
// per description the fuzz targets load) were most of a description's load.
std::uint16_t Crc16OfByte(std::uint8_t b) {
  return kTables[0][b];
}

QZISP_NO_FUZZ_COVERAGE std::uint16_t Crc16Blank(std::uint16_t crc, std::size_t length) {
  std::uint64_t n = length;
  for (unsigned k = 0; n != 0 && crc != 0; ++k, n >>= 1)
    if (n & 1) crc = MulMod(crc, kZeroPowers.data()[k]);
  return crc;
}

QZISP_NO_FUZZ_COVERAGE std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* data,
                                           std::size_t length) {
  std::uint16_t crc = initial;
  if (length == 0) return crc;
  // Images are mostly blank (zero) at either end. Zeros leave a zero
  // register as it is, and at the end they only multiply the register by a
  // known power: neither is read byte by byte.
  if (crc == 0) {
    const std::size_t lead = LeadingZeros(data, length);
    data += lead;
    length -= lead;
  }
  const std::size_t tail = TrailingZeros(data, length);
  length -= tail;

  // The indexes are masked to the tables: no bounds check per byte (checked
  // builds made one).
  const std::uint16_t* t0 = kTables[0].data();
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const std::uint8_t* p = data + i;
    crc = static_cast<std::uint16_t>(
        kTables[7].data()[(p[0] ^ (crc >> 8)) & 0xFF] ^ kTables[6].data()[(p[1] ^ crc) & 0xFF] ^
        kTables[5].data()[p[2]] ^ kTables[4].data()[p[3]] ^ kTables[3].data()[p[4]] ^
        kTables[2].data()[p[5]] ^ kTables[1].data()[p[6]] ^ t0[p[7]]);
  }
  for (; i < length; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ t0[((crc >> 8) ^ data[i]) & 0xFF]);
  return Crc16Blank(crc, tail);
}

}  // namespace qzisp
