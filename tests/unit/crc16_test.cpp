#include "core/common/crc16.h"

#include <gtest/gtest.h>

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

TEST(Crc16, ContinuesFromInitialValue) {
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  std::uint16_t whole = Crc16(0, data, 5);
  EXPECT_EQ(Crc16(Crc16(0, data, 2), data + 2, 3), whole);
}

}  // namespace
}  // namespace qzisp
