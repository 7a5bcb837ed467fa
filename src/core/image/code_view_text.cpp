/*
 * Builds the code view's text from the document: a block of file information or a not-loaded line,
 * then a code-size line with a CRC16 over the ROM area, then optionally a hex dump of the code
 * image and the EEPROM data. AppendRow formats every dump line. Both builders clamp the sizes they
 * dump to the document's buffers. BuildEmptyDumpText needs no document and prints fixed labels
 * with zero rows in the same row format.
 */
#include "core/image/code_view_text.h"

#include <algorithm>

#include "core/common/crc16.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/string_table.h"
#include "core/common/time_format.h"
#include "core/image/qzisp_doc.h"

namespace qzisp {
namespace {

// Eight labels by position: 0 is the not-loaded line, 1 to 6 are the information rows, and 7 is
// the code-size row.
struct Labels {
  const char* text[8];
};

constexpr Labels kChinese = {{"未加载文件\r\n", "文件名称", "文件大小", "创建时间", "修改时间",
                              "访问时间", "文件路径", "代码大小"}};
constexpr Labels kEnglish = {{"File not loaded\r\n", "File name", "File Size", "Creation time",
                              "Revision time", "Visit time", "File path", "Code size"}};

// The separator in the information block is the full-width colon.
constexpr const char* kInfoLine = "%s：%s\r\n";

// Writes one dump line of exactly 57 bytes: a six-digit hex address, a colon, sixteen bytes each
// as a space and two digits, and CR LF; e.g. address 0x10 starts "000010:". bytes must hold 16
// readable bytes.
void AppendRow(std::string& out, unsigned address, const std::uint8_t* bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  char line[6 + 1 + 16 * 3 + 2];
  char* p = line;
  // Only the low 24 bits of the address are printed, most significant digit first.
  for (int shift = 20; shift >= 0; shift -= 4) *p++ = kDigits[(address >> shift) & 15];
  *p++ = ':';
  for (int i = 0; i < 16; ++i) {
    *p++ = ' ';
    *p++ = kDigits[bytes[i] >> 4];
    *p++ = kDigits[bytes[i] & 15];
  }
  *p++ = '\r';
  *p++ = '\n';
  out.append(line, static_cast<size_t>(p - line));
}

}  // namespace

std::string BuildCodeViewText(const CQZISPDoc& doc, bool withDump) {
  const Labels& l = doc.LangId == kLangChinese ? kChinese : kEnglish;
  std::string out = "\r\n";
  const FileStatus& st = doc.Status;
  if (st.FullName.empty()) {
    out += l.text[0];
  } else {
    out += Format(kInfoLine, l.text[1], FileNamePart(st.FullName).c_str());
    // The size is masked to 32 bits and printed with at least four hex digits.
    out += Format("%s：0x%04X Bytes\r\n", l.text[2], static_cast<unsigned>(st.Size & 0xFFFFFFFFu));
    out += Format(kInfoLine, l.text[3], FormatLocalTime(st.CreationTime).c_str());
    out += Format(kInfoLine, l.text[4], FormatLocalTime(st.ModificationTime).c_str());
    out += Format(kInfoLine, l.text[5], FormatLocalTime(st.AccessTime).c_str());
    out += Format(kInfoLine, l.text[6], st.FullName.c_str());
  }
  // The CRC covers RomSize bytes of the code image rather than CodeLength, so zero bytes after the
  // code inside the ROM area change it too.
  const unsigned romSize = std::min<unsigned>(doc.RomSize, kCodeImageSize);
  const std::uint16_t crc = Crc16(0, doc.CodeImage, romSize);
  out += Format("%s：0x%04X Bytes %dK  CRC16: 0x%04X\r\n\r\n", l.text[7], doc.CodeLength,
                static_cast<int>(doc.CodeLength / 1024), crc);
  if (!withDump) return out;

  // One piece for the editor: 4096 lines for a 64 KiB image.
  out.reserve(out.size() + (romSize / 16 + doc.EepromDataLength / 16 + 4) * 57);
  out += "CODE:\r\n";
  // When the ROM size is not a multiple of 16, its last partial row is left out of the dump.
  for (unsigned row = 0; row < romSize / 16; ++row)
    AppendRow(out, row * 16, doc.CodeImage + row * 16);
  out += "EEPROM:\r\n";
  const unsigned eepromLength = std::min<unsigned>(doc.EepromDataLength, kEepromDataSize);
  // A trailing partial EEPROM row is padded with zeros: the row starts zeroed, and copy_n never
  // reads past kEepromDataSize.
  for (unsigned o = 0; o < eepromLength; o += 16) {
    std::uint8_t row[16] = {};
    std::copy_n(doc.EepromData + o, std::min<unsigned>(16, kEepromDataSize - o), row);
    AppendRow(out, o, row);
  }
  return out;
}

std::string BuildEmptyDumpText(unsigned romSize) {
  std::string out = "\r\n";
  out += "文件名称：\r\n";
  out += "文件大小：0x000 Bytes\r\n";
  out += "创建时间：\r\n修改时间：\r\n访问时间：\r\n文件路径：\r\n";
  out += "代码大小：0x000 Bytes 0x00  CRC16:0x000\r\n\r\n";
  static const std::uint8_t kZeros[16] = {};
  // Clamped as in the full view, so the zero rows never go past the code image size.
  romSize = std::min<unsigned>(romSize, kCodeImageSize);
  for (unsigned row = 0; row < romSize / 16; ++row) AppendRow(out, row * 16, kZeros);
  return out;
}

}  // namespace qzisp
