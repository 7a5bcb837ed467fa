#pragma once
// The project file format: a 16-byte key header followed by the payload
// XOR-ed with the key, and the helpers around it that need no document.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qzisp {

using ProjectKey = std::array<std::uint8_t, 16>;
using PasswordBytes = std::array<std::uint8_t, 4>;

inline constexpr std::size_t kProjectKeySize = 16;
inline constexpr std::size_t kMaxCustomerEntries = 100;
// Nothing past this many bytes of a file can be part of a project (record,
// EEPROM section, the largest option and code areas the document holds, a
// full customer block and the password), so the reader never needs more.
inline constexpr std::size_t kMaxProjectFileSize = 256 * 1024;

// Plain payload of a project file. A file whose first byte is 0 or 1 (or an
// empty one) is a payload without header and is returned unchanged; a file
// shorter than its header yields an empty payload.
std::string DescrambleProject(std::string_view file);

// Key header plus payload XOR-ed with key (the key repeats every 16 bytes;
// a final partial block uses key[0] onwards). key[0] must be 2 or more.
std::string ScrambleProject(std::string_view payload, const ProjectKey& key);

// A fresh random key with key[0] >= 2.
ProjectKey NewProjectKey();

// The password entry rule: the text upper-cased, everything but hexadecimal
// digits dropped, at most 8 digits kept; byte i from the digits at 2i and
// 2i+1 (a single remaining digit alone, missing digits 0).
PasswordBytes PasswordBytesFromText(std::string_view text);

// A two-digit field of an SN/ID text read as hexadecimal: reading stops at
// the first character that is not a hexadecimal digit; nothing readable is 0.
std::uint8_t HexPairValue(std::string_view text, std::size_t pos);

// At most 1002 lines: entry first, then the first 1001 lines of the old log,
// each ending in CR LF.
std::string PrependLogEntry(std::string_view entry, std::string_view oldLog);

inline constexpr std::size_t kPasswordLogMaxLines = 1002;
inline constexpr const char* kPasswordLogName = "PSW.LOG";

}  // namespace qzisp
