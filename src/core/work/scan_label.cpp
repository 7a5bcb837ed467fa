/*
 * Turns a scanned label into a 64-bit serial number. The pattern is read from the profile's [Scan]
 * section; ParseScanLabel then checks length, prefix and suffix, skips ignored characters and
 * builds the number from the remaining digits in the chosen base. Each refusal goes through
 * Refuse, which fills in the English and Chinese reasons only when the caller passed somewhere to
 * put them.
 */
#include "core/work/scan_label.h"

#include "core/common/profile.h"

namespace qzisp {
namespace {

// Both letter cases are accepted; a digit outside the base, such as 'A' in base 10, gives -1 like
// any other character.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

std::optional<std::uint64_t> Refuse(LabelRefusal* why, std::string en, std::string zh) {
  if (why) *why = {std::move(en), std::move(zh)};
  return std::nullopt;
}

}  // namespace

ScanPattern ScanPattern::FromProfile(const Profile& profile) {
  ScanPattern p;
  p.Prefix = profile.GetString("Scan", "Prefix", "");
  p.Suffix = profile.GetString("Scan", "Suffix", "");
  p.Ignore = profile.GetString("Scan", "Ignore", "");
  // Any Base other than 16 reads as 10.
  p.Base = profile.GetInt("Scan", "Base", 10) == 16 ? 16 : 10;
  return p;
}

std::optional<std::uint64_t> ParseScanLabel(std::string_view label, const ScanPattern& pattern,
                                            LabelRefusal* why) {
  if (label.empty()) return Refuse(why, "the label is empty", "条码为空");
  if (label.size() > kMaxLabelLength) return Refuse(why, "the label is too long", "条码过长");
  // The size test comes first, so the suffix's substr never starts before the label does.
  if (label.size() < pattern.Prefix.size() + pattern.Suffix.size() ||
      label.substr(0, pattern.Prefix.size()) != pattern.Prefix ||
      label.substr(label.size() - pattern.Suffix.size()) != pattern.Suffix)
    return Refuse(why,
                  "the label does not begin with \"" + pattern.Prefix + "\" and end with \"" +
                      pattern.Suffix + "\"",
                  "条码的开头不是\"" + pattern.Prefix + "\"或结尾不是\"" + pattern.Suffix + "\"");
  const std::string_view body = label.substr(
      pattern.Prefix.size(), label.size() - pattern.Prefix.size() - pattern.Suffix.size());
  const int base = pattern.Base == 16 ? 16 : 10;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const char c : body) {
    // An ignored character is skipped even when it is a digit: with Ignore "0", the body "102"
    // reads as 12.
    if (pattern.Ignore.find(c) != std::string::npos) continue;
    const int d = DigitValue(c, base);
    if (d < 0)
      return Refuse(
          why,
          std::string("the label holds a character that is no ") +
              (base == 16 ? "hexadecimal" : "decimal") + " digit",
          std::string("条码含有非") + (base == 16 ? "十六进制" : "十进制") + "数字的字符");
    // Tested before multiplying, so the number cannot wrap: value * base + d must stay within
    // UINT64_MAX.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
      return Refuse(why, "the number does not fit in 8 bytes", "号码超过8字节");
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    ++digits;
  }
  // A body that is empty or made only of ignored characters is refused rather than read as 0.
  if (digits == 0) return Refuse(why, "the label holds no digits", "条码中没有数字");
  return value;
}

}  // namespace qzisp
