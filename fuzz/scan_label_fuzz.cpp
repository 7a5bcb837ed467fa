// What a barcode scanner types: a burst of characters read as a serial
// number label under a pattern.
//
// Input: the pattern's prefix, suffix and ignored characters and a base
// byte, each on its own line, then the label's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/work/scan_label.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto line = [&in] {
    const std::size_t end = in.find('\n');
    const std::string_view out = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    return std::string(out);
  };
  qzisp::ScanPattern pattern;
  pattern.Prefix = line();
  pattern.Suffix = line();
  pattern.Ignore = line();
  const std::string base = line();
  pattern.Base = !base.empty() && base[0] == 'x' ? 16 : 10;
  qzisp::LabelRefusal why;
  const std::optional<std::uint64_t> value = qzisp::ParseScanLabel(in, pattern, &why);
  // Either a number or a reason, never both, never neither.
  if (value && !why.En.empty()) std::abort();
  if (!value && (why.En.empty() || why.Zh.empty())) std::abort();
  return 0;
}
