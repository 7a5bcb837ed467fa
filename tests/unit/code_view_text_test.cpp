#include "core/image/code_view_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/common/crc16.h"
#include "core/common/time_format.h"
#include "core/image/qzisp_doc.h"
#include "test_support.h"

namespace qzisp {
namespace {

size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find("\r\n" + prefix, pos)) != std::string::npos; ++pos) ++n;
  return n;
}

TEST(CodeViewText, NothingLoaded) {
  CQZISPDoc doc;
  doc.LangId = 1033;
  doc.RomSize = 0x3000;
  const std::string text = BuildCodeViewText(doc);
  const std::string head =
      "\r\nFile not loaded\r\nCode size：0x0000 Bytes 0K  CRC16: 0x0000\r\n\r\nCODE:\r\n000000: 00";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(CountLines(text, "00"), 768u);  // rows 000000 .. 002FF0
  EXPECT_NE(text.find("\r\n002FF0: 00"), std::string::npos);
  EXPECT_EQ(text.find("\r\n003000:"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 9), "EEPROM:\r\n");
}

TEST(CodeViewText, LoadedFileInChinese) {
  CQZISPDoc doc;
  doc.LangId = 2052;
  doc.RomSize = 0x20;
  doc.CodeLength = 0x801;
  doc.CodeImage[0] = 0x02;
  doc.CodeImage[0x1F] = 0xAB;
  doc.Status.FullName = "/data/fw/app.hex";
  doc.Status.Size = 70000;  // the width of "%04X" is a minimum
  doc.Status.CreationTime = 0;
  doc.Status.ModificationTime = 86400;
  doc.Status.AccessTime = 2 * 86400;
  doc.EepromDataLength = 5;
  doc.EepromData[4] = 0x55;
  doc.EepromData[15] = 0x66;
  const std::uint16_t crc = Crc16(0, doc.CodeImage, 0x20);
  char crcLine[80];
  std::snprintf(crcLine, sizeof crcLine, "代码大小：0x0801 Bytes 2K  CRC16: 0x%04X\r\n\r\n", crc);
  const std::string expected =
      "\r\n文件名称：app.hex\r\n文件大小：0x11170 Bytes\r\n"
      "创建时间：" +
      FormatLocalTime(0) + "\r\n修改时间：" + FormatLocalTime(86400) + "\r\n访问时间：" +
      FormatLocalTime(2 * 86400) + "\r\n文件路径：/data/fw/app.hex\r\n" + crcLine +
      "CODE:\r\n"
      "000000: 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
      "000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AB\r\n"
      "EEPROM:\r\n"
      "000000: 00 00 00 00 55 00 00 00 00 00 00 00 00 00 00 66\r\n";
  EXPECT_EQ(BuildCodeViewText(doc), expected);
  EXPECT_EQ(BuildCodeViewText(doc, false), expected.substr(0, expected.find("CODE:")));
}

TEST(CodeViewText, EmptyDumpIsChineseInEveryLanguage) {
  const std::string text = BuildEmptyDumpText(0x20);
  EXPECT_EQ(text,
            "\r\n文件名称：\r\n文件大小：0x000 Bytes\r\n创建时间：\r\n修改时间：\r\n访问时间：\r\n"
            "文件路径：\r\n代码大小：0x000 Bytes 0x00  CRC16:0x000\r\n\r\n"
            "000000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
            "000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n");
  EXPECT_EQ(BuildEmptyDumpText(8).find("000000:"), std::string::npos);
}

}  // namespace
}  // namespace qzisp
