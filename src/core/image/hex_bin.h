#pragma once
// Intel HEX and raw BIN readers, and the HEX layout the program writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qzisp {

class Prompt;

enum class ReadResult {
  Ok,
  Failed,    // the reader has shown its message
  TooLarge,  // data reaches past the buffer; nothing shown yet
};

// Decodes HEX text into buffer[0, size). Data records land at their 16-bit
// record address; every record type other than data (00) and end of file
// (01) is ignored. A malformed line shows its message through prompt: the
// line itself when it does not start with ':', else string 65 followed by
// the line. Nothing is ever decoded from outside a line or written outside
// the buffer.
ReadResult ParseHexText(std::string_view text, std::uint8_t* buffer, std::size_t size,
                        Prompt& prompt);
// The file form: string 64 when the file cannot be opened.
ReadResult ReadHexFile(const std::string& path, std::uint8_t* buffer, std::size_t size,
                       Prompt& prompt);

// Raw bytes into buffer[0, size). false when the file cannot be read or is
// longer than the buffer; the caller shows string 63.
bool ReadBinFile(const std::string& path, std::uint8_t* buffer, std::size_t size);

// The program's HEX layout for data[0, length): ":020000040000FA", one
// 16-byte record per row holding a non-zero byte (address = low 16 bits of
// base + 16 * row), ":00000001FF". A final partial row is not written.
// Lines end in CR LF, as the files exchanged with the production tools do.
std::string FormatHex(const std::uint8_t* data, std::size_t length, std::uint32_t base = 0);

}  // namespace qzisp
