/*
 * Checks what FinishImage derives from the code and option images: erase and program page maps,
 * code end, code CRC, option and record CRCs, and a time stamp in the customer block. It also
 * checks UpdateOptionComplements per MCU series, and that ResetImage clears the project state
 * while keeping the option image and EEPROM data. The fixture names model "M" before ResetImage,
 * because ResetImage loads the model and so sets the record's flash size. Each FinishImage
 * expectation depends on that 0x3000 flash size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/common/crc16.h"
#include "core/image/qzisp_doc.h"
#include "test_support.h"

namespace qzisp {
namespace {

class ImageModelTest : public test::ProgramDirTest {
 protected:
  void SetUp() override {
    ProgramDirTest::SetUp();
    WriteModel("M", "[Flash]\nSize=0x4000\n");  // FlashSize 0x3000
    doc.ModelName = "M";
    doc.ResetImage();
  }
  CQZISPDoc doc;
};

TEST_F(ImageModelTest, FinishImageDerivesMapsAndCodeEnd) {
  // Setting a | 1 keeps every byte of page 3 (3072–4095) non-zero.
  for (unsigned a = 3072; a < 4096; ++a) doc.CodeImage[a] = static_cast<std::uint8_t>(a | 1);
  doc.FinishImage();
  // Twelve erase bits cover the whole 0x3000 flash. The program map has only page 3 (bit 3, 0x08).
  const std::uint8_t erase[8] = {0xFF, 0x0F, 0, 0, 0, 0, 0, 0};
  const std::uint8_t program[8] = {0x08, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(doc.Record.EraseMap, erase, 8), 0);
  EXPECT_EQ(std::memcmp(doc.Record.ProgramMap, program, 8), 0);
  // CodeEnd is the address of the last used byte, not a length.
  EXPECT_EQ(doc.Record.CodeEnd, 0x0FFFu);
}

TEST_F(ImageModelTest, FinishImageChecksums) {
  doc.CodeImage[5] = 0x42;
  doc.OptionImage[0x10] = 0x11;  // an old code CRC
  doc.OptionImage[0x11] = 0x22;
  doc.OptionImage[0x90] = 0x01;
  std::uint8_t optionBefore[0x80];
  std::memcpy(optionBefore, doc.OptionImage, sizeof optionBefore);
  // The expected copy sets 0x3F to the complement of 0x3E, as FinishImage does before it takes the
  // first option CRC.
  optionBefore[0x3F] = static_cast<std::uint8_t>(0xFF - optionBefore[0x3E]);
  doc.FinishImage();
  // The first option CRC still saw the previous code CRC in bytes 0x10-0x11.
  EXPECT_EQ(doc.Record.OptionCrc[0], Crc16(0, optionBefore, 0x80));
  // The second option CRC covers bytes 0x80–0xFF, which the code CRC written at 0x10 does not
  // touch.
  EXPECT_EQ(doc.Record.OptionCrc[1], Crc16(0, doc.OptionImage + 0x80, 0x80));
  // The code CRC covers the 0x3000-byte flash and is stored low byte first at 0x10.
  const std::uint16_t code = Crc16(0, doc.CodeImage, 0x3000);
  EXPECT_EQ(doc.OptionImage[0x10], code & 0xFF);
  EXPECT_EQ(doc.OptionImage[0x11], code >> 8);
  // The record CRC covers the record's first 0x1B2 bytes.
  EXPECT_EQ(doc.Record.RecordCrc, Crc16(0, doc.Record.Bytes(), 0x1B2));
  EXPECT_EQ(doc.EepromSection[255], 0);
}

// The code CRC and the program map of images whose code ends anywhere: at
// a page's last byte, at the next page's first, at the last byte of the
// flash, beyond the flash (not counted), or nowhere (blank). The CRC is
// taken over the whole flash size as the chip computes it, byte by byte.
TEST_F(ImageModelTest, FinishImageCodeCrcAndMapWhereverTheCodeEnds) {
  // A reference CRC-16 computed one bit at a time: polynomial 0x1021, start value 0, most
  // significant bit first. Crc16's result must match it.
  auto bytewise = [](const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
      crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
      for (int b = 0; b < 8; ++b)
        crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
  };
  // A program-map bit stands for one 1024-byte page. For example, {5, 4095} touches pages 0 and 3,
  // giving 0x09, and 0x2000 is page 8, bit 0 of byte 1.
  struct Case {
    std::vector<unsigned> set;  // addresses given a non-zero byte
    std::uint8_t program0;      // the first byte of the program map
    std::uint8_t program1;
  } cases[] = {
      {{}, 0x00, 0x00},
      {{0}, 0x01, 0x00},
      {{1023}, 0x01, 0x00},
      {{1024}, 0x02, 0x00},
      {{5, 4095}, 0x09, 0x00},
      {{0x2FFF}, 0x00, 0x08},  // the flash's last byte (FlashSize 0x3000)
      {{0x3000}, 0x00, 0x00},  // beyond the flash
      {{7, 0x2000, 0x2001}, 0x01, 0x01},
  };
  for (const Case& c : cases) {
    std::memset(doc.CodeImage, 0, sizeof doc.CodeImage);
    // XOR with 0x5A leaves every listed address a non-zero byte.
    for (unsigned a : c.set) doc.CodeImage[a] = static_cast<std::uint8_t>(0x5A ^ a);
    doc.FinishImage();
    // The CRC stops at 0x3000, so a byte set at 0x3000 is excluded, just as it is excluded from
    // the map.
    const std::uint16_t crc = bytewise(doc.CodeImage, 0x3000);
    EXPECT_EQ(doc.OptionImage[0x10], crc & 0xFF) << testing::PrintToString(c.set);
    EXPECT_EQ(doc.OptionImage[0x11], crc >> 8) << testing::PrintToString(c.set);
    EXPECT_EQ(doc.Record.ProgramMap[0], c.program0) << testing::PrintToString(c.set);
    EXPECT_EQ(doc.Record.ProgramMap[1], c.program1) << testing::PrintToString(c.set);
  }
}

TEST_F(ImageModelTest, CustomerTimeStampOnlyWhenLimitedAndRecordChanged) {
  // With the customer block's first byte at 0, FinishImage writes no time stamp.
  doc.CustomerBlock[0] = 0;
  doc.FinishImage();
  EXPECT_EQ(
      doc.CustomerBlock[1] | doc.CustomerBlock[2] | doc.CustomerBlock[3] | doc.CustomerBlock[4], 0);

  doc.CustomerBlock[0] = 5;
  // The first byte is now non-zero, but the record has not changed since the last CRC, so bytes
  // 1–4 stay zero.
  doc.FinishImage();  // record unchanged since the last CRC
  EXPECT_EQ(
      doc.CustomerBlock[1] | doc.CustomerBlock[2] | doc.CustomerBlock[3] | doc.CustomerBlock[4], 0);

  // Changing BurnLimit changes the record, so a stamp of Unix seconds is expected.
  doc.Record.BurnLimit = 7;
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  doc.FinishImage();
  std::uint32_t stamp = 0;
  // The stamp is stored low byte first in bytes 1–4.
  for (int i = 0; i < 4; ++i)
    stamp |= static_cast<std::uint32_t>(doc.CustomerBlock[1 + i]) << (8 * i);
  EXPECT_GE(stamp, before);
  // Five seconds of slack allows for the time passing between reading the clock and running
  // FinishImage.
  EXPECT_LE(stamp, before + 5);
}

TEST_F(ImageModelTest, OptionComplementsBySeries) {
  struct Case {
    std::uint32_t series;
    unsigned offset;
    std::uint8_t value;
    unsigned pair;
    std::uint8_t expected;
  } cases[] = {
      {0x1700, 0x3E, 0x00, 0x3F, 0x00}, {0xA00, 0x3E, 0x00, 0x3F, 0xFF},
      {0x1700, 0x90, 0x5A, 0x91, 0xA5}, {0x1700, 0xBE, 0x01, 0xBF, 0xFE},
      {0x1700, 0x80, 0x10, 0x81, 0xEF}, {0x1700, 0x82, 0x00, 0x83, 0x00},
      {0x1700, 0xE0, 0xFF, 0xE1, 0x00}, {0x1700, 0xE4, 0x0F, 0xE5, 0xF0},
      {0x1700, 0xE8, 0x02, 0xE9, 0xFD}, {0x1700, 0xEC, 0x03, 0xED, 0xFC},
      {0x1800, 0x90, 0x5A, 0x91, 0x77},  // other series leave the pairs alone
  };
  for (const auto& c : cases) {
    doc.Modes.McuSeries = c.series;
    doc.OptionImage[c.offset] = c.value;
    // 0x77 is a marker, so a pair byte the update leaves alone stays visible.
    doc.OptionImage[c.pair] = 0x77;
    // In most 0x1700 rows the second byte becomes 0xFF minus the first, for example 0x5A becomes
    // 0xA5. Series 0x1800 keeps the marker.
    doc.UpdateOptionComplements();
    EXPECT_EQ(doc.OptionImage[c.pair], c.expected)
        << std::hex << "series " << c.series << " offset " << c.offset;
  }
}

TEST_F(ImageModelTest, ResetClearsRecordButKeepsOptionImageAndEeprom) {
  doc.OptionImage[0x40] = 0x12;
  doc.EepromData[0] = 0x34;
  doc.EepromDataLength = 1;
  doc.CodeImage[100] = 1;
  doc.CustomerBlock[7] = 9;
  doc.ProjectPassword[0] = 1;
  doc.ProjectBurnPages[9] = 1;
  doc.Record.BurnLimit = 3;
  doc.ResetImage();
  EXPECT_EQ(doc.OptionImage[0x40], 0x12);
  EXPECT_EQ(doc.EepromData[0], 0x34);
  EXPECT_EQ(doc.EepromDataLength, 1u);
  EXPECT_EQ(doc.CodeImage[100], 0);
  EXPECT_EQ(doc.CustomerBlock[7], 0);
  EXPECT_EQ(doc.ProjectPassword[0], 0);
  EXPECT_EQ(doc.ProjectBurnPages[9], 0);
  EXPECT_EQ(doc.Record.BurnLimit, 0u);
  // ResetImage reloads model M, which restores the flash size. FileVersion returns to 10.
  EXPECT_EQ(doc.Record.FlashSize, 0x3000u);  // the model was loaded again
  EXPECT_EQ(doc.Record.FileVersion, 10);
  EXPECT_EQ(doc.ProgramDir, dir_);
}

TEST_F(ImageModelTest, SetDllValues) {
  // A [SET] section in Dll/set.dll overrides the project extension and the file version.
  // ResetImage reads it on each call, so removing the file restores "qzf" and 10.
  test::WriteFile(Path("Dll/set.dll"), "[SET]\nExt=prj\nPmFileVersion=12\n");
  doc.ResetImage();
  EXPECT_EQ(doc.ProjectExt, "prj");
  EXPECT_EQ(doc.PmFileVersion, 12);
  EXPECT_EQ(doc.Record.FileVersion, 12);
  std::filesystem::remove(Path("Dll/set.dll"));
  doc.ResetImage();
  EXPECT_EQ(doc.ProjectExt, "qzf");
  EXPECT_EQ(doc.PmFileVersion, 10);
}

}  // namespace
}  // namespace qzisp
