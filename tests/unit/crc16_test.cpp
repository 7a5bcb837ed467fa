#include "core/common/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qzisp {
namespace {

TEST(Crc16, CheckValues) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(Crc16(0, abc, 3), 0x9DD6);
  const std::uint8_t nine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc16(0, nine, 9), 0x31C3);  // the published CRC-16/XMODEM check
  std::vector<std::uint8_t> zeros(1024, 0);
  EXPECT_EQ(Crc16(0, zeros.data(), zeros.size()), 0);
  EXPECT_EQ(Crc16(0, nullptr, 0), 0);
}

// Bit by bit, as the polynomial defines it: shares no table with the code.
std::uint16_t BitwiseCrc(std::uint16_t crc, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int b = 0; b < 8; ++b)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Images have blank (zero) runs at the start, inside and at the end, which
// the CRC passes over without reading byte by byte; the rest goes 8 bytes a
// step. Every shape, at every alignment, from zero and other registers.
TEST(Crc16, AgreesWithBitwiseOverBlankRunsLengthsAndAlignments) {
  std::vector<std::uint8_t> random(2048);
  std::uint32_t seed = 12345;
  for (auto& b : random) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  struct Shape {
    std::size_t lead, body, tail;
  } shapes[] = {
      {0, 0, 0},   {0, 1, 0},  {0, 7, 0},       {0, 8, 0},       {0, 9, 0},
      {0, 15, 0},  {0, 17, 0}, {0, 1000, 0},    {1, 1, 0},       {8, 3, 0},
      {13, 64, 0}, {0, 1, 1},  {0, 5, 8},       {0, 9, 13},      {0, 100, 1000},
      {7, 1, 7},   {0, 0, 9},  {300, 200, 301}, {1024, 1, 1023},
  };
  std::vector<std::uint8_t> buffer(4096 + 8);
  for (const Shape& s : shapes) {
    for (std::size_t align = 0; align < 8; ++align) {
      std::uint8_t* p = buffer.data() + align;
      std::memset(p, 0, s.lead);
      std::memcpy(p + s.lead, random.data(), s.body);
      // A blank run inside the body too.
      if (s.body > 40) std::memset(p + s.lead + 10, 0, 20);
      std::memset(p + s.lead + s.body, 0, s.tail);
      const std::size_t n = s.lead + s.body + s.tail;
      for (std::uint16_t initial : {0x0000, 0x0001, 0x1D0F, 0xFFFF})
        EXPECT_EQ(Crc16(initial, p, n), BitwiseCrc(initial, p, n))
            << "lead " << s.lead << " body " << s.body << " tail " << s.tail << " align " << align
            << " initial " << initial;
    }
  }
}

TEST(Crc16, BlankIsTheCrcOverZeros) {
  const std::vector<std::uint8_t> zeros(65536 + 3, 0);
  for (std::size_t n : {0u, 1u, 2u, 7u, 8u, 255u, 1024u, 4096u, 65535u, 65536u + 3})
    for (std::uint16_t crc : {0x0000, 0x0001, 0x8000, 0x9DD6, 0xFFFF})
      EXPECT_EQ(Crc16Blank(crc, n), BitwiseCrc(crc, zeros.data(), n)) << n << " " << crc;
}

TEST(Crc16, OfByteIsTheCrcOfThatByteFromZero) {
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(Crc16OfByte(byte), BitwiseCrc(0, &byte, 1)) << b;
  }
}

TEST(Crc16, ContinuesFromInitialValue) {
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  std::uint16_t whole = Crc16(0, data, 5);
  EXPECT_EQ(Crc16(Crc16(0, data, 2), data + 2, 3), whole);
}

}  // namespace
}  // namespace qzisp
