// HEX text of any shape into the load buffer and into the smaller EEPROM
// buffer: the reader must never touch memory outside either. The file
// watch's look for the end-of-file record reads the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common/prompt.h"
#include "core/image/hex_bin.h"
#include "core/work/work_panel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint8_t> load(131072);
  static std::vector<std::uint8_t> eeprom(2048);
  qzisp::RecordingPrompt prompt;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qzisp::ParseHexText(text, load.data(), load.size(), prompt);
  // Exact-size heap buffers so AddressSanitizer sees any overrun.
  std::vector<std::uint8_t> small(eeprom.size());
  qzisp::ParseHexText(text, small.data(), small.size(), prompt);
  qzisp::HexHasEndRecord(text);
  return 0;
}
