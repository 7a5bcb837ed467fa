// The serial number's text: 1 to 16 hexadecimal digits in, 16 out.
#include <gtest/gtest.h>

#include "core/work/serial_source.h"

namespace qzisp {
namespace {

TEST(SerialHexTest, ParsesAndFormatsSixteenDigits) {
  std::uint8_t b[8];
  ASSERT_TRUE(ParseSerialHex("1a2", b));
  EXPECT_EQ(SerialHex(b), "00000000000001A2");
  ASSERT_TRUE(ParseSerialHex("FFFFFFFFFFFFFFFF", b));
  EXPECT_EQ(SerialValue(b), ~std::uint64_t{0});
  for (const char* bad : {"", "12345678901234567", "12G", "-1", " 1"})
    EXPECT_FALSE(ParseSerialHex(bad, b)) << bad;
}

}  // namespace
}  // namespace qzisp
