#pragma once
// A serial number label as a barcode scanner types it ("SN2026-0001") and
// the pattern that turns it into the 8-byte number a chip gets: a prefix
// and a suffix the label must carry (stripped), characters to leave out
// (separators), and the base the remaining digits are read in. A label that
// does not fit the pattern in every character is refused whole: a number is
// never made from part of a label.
//
// The pattern lives in the profile's [Scan] section: Prefix, Suffix, Ignore
// (each character of it is left out wherever it stands) and Base (10, or 16
// for hexadecimal digits).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzisp {

class Profile;

struct ScanPattern {
  std::string Prefix, Suffix, Ignore;
  int Base = 10;  // 10 or 16
  static ScanPattern FromProfile(const Profile& profile);
};

// At most this many characters: a longer burst is no label.
inline constexpr std::size_t kMaxLabelLength = 64;

// The number the label stands for, or nullopt with why (English and
// Chinese) when it does not fit the pattern or the number needs more than
// 64 bits.
struct LabelRefusal {
  std::string En, Zh;
};
std::optional<std::uint64_t> ParseScanLabel(std::string_view label, const ScanPattern& pattern,
                                            LabelRefusal* why = nullptr);

}  // namespace qzisp
