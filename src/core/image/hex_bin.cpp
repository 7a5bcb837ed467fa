#include "core/image/hex_bin.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/file_io.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"

namespace qzisp {
namespace {

constexpr unsigned kStrOpenFailed = 64;
constexpr unsigned kStrChecksumFailed = 65;

// Any character that is not a hexadecimal digit counts as 0.
unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

unsigned HexByte(std::string_view s, size_t at) {
  return HexDigit(s[at]) * 16 + HexDigit(s[at + 1]);
}

// A line shown in a message box is cut where no valid record could reach.
std::string Shown(std::string_view line) {
  constexpr size_t kMax = 600;
  if (line.size() <= kMax) return std::string(line);
  return std::string(line.substr(0, kMax)) + "...";
}

}  // namespace

ReadResult ParseHexText(std::string_view text, std::uint8_t* buffer, std::size_t size,
                        Prompt& prompt) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    // Text mode: a CR LF line end is one terminator.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty()) continue;

    size_t first = raw.find_first_not_of(" \t\r\f\v");
    // A line of blanks only carries no record.
    if (first == std::string_view::npos) continue;
    raw.remove_prefix(first);
    if (raw[0] != ':') {
      prompt.Message(Shown(raw));
      return ReadResult::Failed;
    }
    std::string line;
    line.reserve(raw.size());
    for (char c : raw)
      if (c != ':') line += c;

    const size_t length = line.size();
    // Count, address (2), type and checksum are the least a record has; the
    // declared count must be covered by the data on the line.
    bool wellFormed = length % 2 == 0 && length >= 10;
    unsigned sum = 0;
    size_t decoded = 0;
    if (wellFormed) {
      decoded = length / 2 - 1;
      for (size_t i = 0; i < decoded; ++i) sum += HexByte(line, 2 * i);
      wellFormed = HexByte(line, 0) <= decoded - 4;
    }
    if (!wellFormed || ((sum + HexByte(line, length - 2)) & 0xFF) != 0) {
      prompt.Message(LoadString(kStrChecksumFailed) + Shown(line));
      return ReadResult::Failed;
    }

    const unsigned type = HexByte(line, 6);
    if (type == 0x01) break;
    if (type != 0x00) continue;
    const unsigned count = HexByte(line, 0);
    const size_t address = HexByte(line, 2) * 256 + HexByte(line, 4);
    if (count == 0) continue;
    if (address + count > size) return ReadResult::TooLarge;
    for (unsigned i = 0; i < count; ++i)
      buffer[address + i] = static_cast<std::uint8_t>(HexByte(line, 8 + 2 * i));
  }
  return ReadResult::Ok;
}

ReadResult ReadHexFile(const std::string& path, std::uint8_t* buffer, std::size_t size,
                       Prompt& prompt) {
  std::string text;
  // No HEX file of a 64 KiB chip comes near this; a larger one is not ours.
  if (!ReadWholeFile(path, text, 64u << 20)) {
    prompt.Message(LoadString(kStrOpenFailed));
    return ReadResult::Failed;
  }
  return ParseHexText(text, buffer, size, prompt);
}

bool ReadBinFile(const std::string& path, std::uint8_t* buffer, std::size_t size) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, size)) return false;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return true;
}

std::string FormatHex(const std::uint8_t* data, std::size_t length, std::uint32_t base) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = ":020000040000FA\r\n";
  out.reserve(out.size() + (length / 16) * 45 + 16);
  for (size_t row = 0; row < length / 16; ++row) {
    const std::uint8_t* p = data + 16 * row;
    if (UsedLength(p, 16) == 0) continue;
    const std::uint32_t address = (base + 16 * static_cast<std::uint32_t>(row)) & 0xFFFF;
    std::uint8_t record[21] = {0x10, static_cast<std::uint8_t>(address >> 8),
                               static_cast<std::uint8_t>(address), 0x00};
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) record[4 + i] = p[i];
    for (int i = 0; i < 20; ++i) sum += record[i];
    record[20] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    out += ':';
    for (std::uint8_t b : record) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    out += "\r\n";
  }
  out += ":00000001FF\r\n";
  return out;
}

}  // namespace qzisp
