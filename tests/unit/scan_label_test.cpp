// Scanned labels under their pattern: a number only from a label that fits
// in every character, never from part of one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/work/scan_label.h"

namespace qzisp {
namespace {

TEST(ScanLabelTest, ALabelGivesItsNumberOnlyWhenItFitsThePatternWhole) {
  const ScanPattern sn{"SN", "", "-", 10};
  const ScanPattern hex{"SN", "", "-", 16};
  const ScanPattern framed{"<", ">", "", 10};
  struct Case {
    const char* label;
    const ScanPattern& pattern;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"SN2026-0001", sn, 20260001},
      {"SN2026-0001", hex, 0x20260001},
      {"SN00ff", hex, 0xFF},
      {"<42>", framed, 42},
      {"SN18446744073709551615", sn, UINT64_MAX},
      // Refused whole: another prefix, a stray character, no digits, a
      // number beyond 8 bytes, a suffix missing, a label too long.
      {"SM2026-0001", sn, std::nullopt},
      {"sn2026-0001", sn, std::nullopt},
      {"SN2026_0001", sn, std::nullopt},
      {"SN2026-000A", sn, std::nullopt},
      {"SN2026-0001 ", sn, std::nullopt},
      {"SN", sn, std::nullopt},
      {"SN--", sn, std::nullopt},
      {"", sn, std::nullopt},
      {"SN18446744073709551616", sn, std::nullopt},
      {"SN10000000000000000", hex, std::nullopt},
      {"<42", framed, std::nullopt},
      {"<>", framed, std::nullopt},
      {"SN00000000000000000000000000000000000000000000000000000000000000001", sn, std::nullopt},
  };
  for (const Case& c : cases) {
    LabelRefusal why;
    EXPECT_EQ(ParseScanLabel(c.label, c.pattern, &why), c.value) << c.label;
    EXPECT_EQ(why.En.empty(), c.value.has_value()) << c.label;
    EXPECT_EQ(why.Zh.empty(), c.value.has_value()) << c.label;
  }
}

}  // namespace
}  // namespace qzisp
