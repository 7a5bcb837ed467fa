// The update reminder's version page: the version read after the key and
// the comparison with the installed version, which must order any two
// texts consistently (a < b exactly when b > a; equal both ways).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gui/app/update_reminder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string version = qzisp::gui::ExtractVersion(input, "QZ-ISP V");
  if (version.size() > 10) std::abort();
  // The input's two halves as two versions, as the page and set.dll give them.
  const std::string a = input.substr(0, size / 2), b = input.substr(size / 2);
  const int ab = qzisp::gui::CompareVersions(a, b), ba = qzisp::gui::CompareVersions(b, a);
  if ((ab > 0) != (ba < 0) || (ab == 0) != (ba == 0)) std::abort();
  if (qzisp::gui::CompareVersions(version, version) != 0) std::abort();
  return 0;
}
