/*
 * Checks how OpenImageFile turns Intel HEX and BIN files into the document's code image, length,
 * page maps, CRCs and paths, and how it refuses bad input with the message the user sees. It also
 * checks export through WriteImageFile, EEPROM loading through ReadEepromFile, and the in-memory
 * opens against their file counterparts. The fixture loads model "M" with a ROM size of 0x3000 and
 * selects English strings. RecordingPrompt captures every message, so the expected texts must
 * match exactly. Record builds valid HEX lines, so a case can vary one field while its checksum
 * stays right.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "core/common/bytes.h"
#include "core/common/crc16.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/hex_bin.h"
#include "core/image/qzisp_doc.h"
#include "test_support.h"

namespace qzisp {
namespace {

// Builds one HEX line from count, big-endian address, type, data and a checksum that makes the
// byte sum zero modulo 256. For example, Record(0x0100, 0, {0xAA}) sums 01+01+00+00+AA = 0xAC, so
// the checksum is 0x54 and the line is ":01010000AA54".
std::string Record(std::uint16_t address, std::uint8_t type,
                   const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> rec = {static_cast<std::uint8_t>(data.size()),
                                   static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address), type};
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : rec) sum += b;
  // Negating the unsigned sum wraps around, and the cast keeps only its low byte, the two's
  // complement checksum.
  rec.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  // Two hex digits plus the terminator that snprintf always writes.
  char buf[3];
  for (auto b : rec) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
  }
  return line;
}

// English strings are set so the messages compare against English text. Model M's ROM size of
// 0x3000 bounds every BIN and HEX open below.
class ImageFilesTest : public test::ProgramDirTest {
 protected:
  void SetUp() override {
    ProgramDirTest::SetUp();
    SetStringLanguage(Language::English);
    WriteModel("M", "[Flash]\nSize=0x4000\n[ROM]\nSize=0x3000\n");
    doc.ProgramDir = dir_;
    doc.ModelName = "M";
    doc.LoadModelSettings();
    doc.SetPrompt(&prompt);
  }
  // Writes the text under the program directory and returns the result of opening it.
  bool OpenText(const std::string& name, const std::string& text) {
    test::WriteFile(Path(name), text);
    return doc.OpenImageFile(Path(name));
  }
  CQZISPDoc doc;
  RecordingPrompt prompt;
};

TEST_F(ImageFilesTest, AcceptsRecordsAsOtherToolsWriteThem) {
  const std::string text =
      ":1000000002000000000000000000000000000000EE\r\n"  // upper case, CR LF
      ":020000040000fa\r\n"                              // extended linear address: ignored
      ":10001000deadbeef000000000000000000000000a8\n"    // lower case digits
      ":020000021000EC\n"                                // extended segment address: ignored
      ":0400200001020304D2\n"
      "\n"
      "  :00000001FF\n"    // leading blanks before the end record
      ":0100300055 7A\n";  // after the end: never read
  ASSERT_TRUE(OpenText("a.hex", text)) << (prompt.messages.empty() ? "" : prompt.messages[0]);
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(doc.CodeImage[0], 0x02);
  EXPECT_EQ(doc.CodeImage[0x10], 0xDE);
  EXPECT_EQ(doc.CodeImage[0x13], 0xEF);
  EXPECT_EQ(doc.CodeImage[0x23], 0x04);
  // The last byte read is at 0x23 (the :04 record at 0x20), so the length is 0x24. Had the line
  // after the end record been read, the length would be 0x31.
  EXPECT_EQ(doc.CodeLength, 0x24u);
  // Bit n stands for 1024-byte page n. All the code lies in page 0.
  EXPECT_EQ(doc.BurnPages[0], 0x01);
  EXPECT_EQ(doc.ProjectBurnPages[0], 0x01);
  // Twelve bits are set: pages 0 to 11 cover 12 × 1024 = 0x3000, the ROM size, whatever the code
  // length.
  EXPECT_EQ(doc.ErasePages[0], 0xFF);
  EXPECT_EQ(doc.ErasePages[1], 0x0F);
  // The page CRC covers the full 1024-byte page, including its zero tail.
  EXPECT_EQ(doc.Record.PageCrc[0], Crc16(0, doc.CodeImage, 1024));
  EXPECT_EQ(doc.FilePath, Path("a.hex"));
  EXPECT_EQ(doc.WatchPath, Path("a.hex"));
  EXPECT_EQ(doc.Title, "a.hex");
  // The size counts every byte of the file, CR characters and skipped lines included.
  EXPECT_EQ(doc.Status.Size, text.size());
}

// A type-4 record with upper word 0x0001 would put linear address 0x10100. Because the reader
// ignores it, the data lands at 0x100 instead.
TEST_F(ImageFilesTest, DataAfterTypeFourRecordLandsAtSixteenBitAddress) {
  ASSERT_TRUE(
      OpenText("b.hex", ":020000040001F9\n" + Record(0x0100, 0, {0xAA}) + "\n:00000001FF\n"));
  EXPECT_EQ(doc.CodeImage[0x100], 0xAA);
}

TEST_F(ImageFilesTest, MalformedLinesAreRejectedWithTheirMessage) {
  struct Case {
    const char* line;
    std::string message;
  } cases[] = {
      {"garbage", "garbage"},
      {"  x:00000001FF", "x:00000001FF"},
      {":1000000002000000000000000000000000000000EF",
       "Verification failed:1000000002000000000000000000000000000000EF"},
      {":0", "Verification failed:0"},                  // 1 character
      {":00", "Verification failed:00"},                // 2 characters
      {":000000001", "Verification failed:000000001"},  // odd length
      {":0000000000",
       "Verification failed:0000000000"},  // zero checksum, fine sum... count 0 but type 0
      {":FF00000001", "Verification failed:FF00000001"},  // count far beyond the line
      {":0500000001020304F1", "Verification failed:0500000001020304F1"},  // count 5, 4 bytes
      {":00000001FF ", "Verification failed:00000001FF "},  // a trailing blank enters the check
  };
  for (const auto& c : cases) {
    prompt.messages.clear();
    // Each bad line sits between a valid data record and an end record, so only that line decides
    // the result.
    const bool ok = OpenText("bad.hex", Record(0, 0, {1, 2}) + "\n" + c.line + "\n:00000001FF\n");
    // The count, address and type are all zero, so the byte sum is zero and the zero checksum is
    // right.
    if (std::string(c.line) == ":0000000000") {
      // A well-formed empty data record: count 0, checksum 0. Accepted.
      EXPECT_TRUE(ok);
      continue;
    }
    // A line that does not start with ':' after blanks is shown as it stands. Other lines are
    // shown after "Verification failed".
    EXPECT_FALSE(ok) << c.line;
    ASSERT_EQ(prompt.messages.size(), 1u) << c.line;
    EXPECT_EQ(prompt.messages[0], c.message);
  }
}

// Missing files fail differently by extension: .hex and .bin each have their own string. A name
// with neither extension reports the system error, in English because LangId is 1033.
TEST_F(ImageFilesTest, MissingFilesAndBinLimits) {
  EXPECT_FALSE(doc.OpenImageFile(Path("none.hex")));
  EXPECT_EQ(prompt.messages.back(), "fail to open file");
  EXPECT_FALSE(doc.OpenImageFile(Path("none.bin")));
  EXPECT_EQ(prompt.messages.back(), "Failed to read bin file");
  // A name no reader takes is still a file that must be there.
  doc.LangId = 1033;
  EXPECT_FALSE(doc.OpenImageFile(Path("NONE.HEX")));
  EXPECT_EQ(prompt.messages.back(),
            "Cannot open the file \"" + Path("NONE.HEX") + "\": No such file or directory");
  EXPECT_TRUE(doc.FilePath.empty());

  // 131073 bytes is one more than the 0x20000-byte load buffer, so the read itself fails.
  test::WriteFile(Path("huge.bin"), std::string(131073, '\1'));
  EXPECT_FALSE(doc.OpenImageFile(Path("huge.bin")));
  EXPECT_EQ(prompt.messages.back(), "Failed to read bin file");

  // Exactly the load buffer is readable, but it is larger than the chip.
  test::WriteFile(Path("full.bin"), std::string(131072, '\1'));
  EXPECT_FALSE(doc.OpenImageFile(Path("full.bin")));
  EXPECT_EQ(
      prompt.messages.back(),
      "The code file size is 0 x20000, which is larger than the actual ROM size of the chip!");
}

TEST_F(ImageFilesTest, RomSizeBoundary) {
  // The only non-zero byte is the last byte of the ROM, so the used length is exactly 0x3000 and
  // is accepted.
  std::string atEnd(0x3000, '\0');
  atEnd[0x2FFF] = 1;
  test::WriteFile(Path("fits.bin"), atEnd);
  EXPECT_TRUE(doc.OpenImageFile(Path("fits.bin")));
  EXPECT_EQ(doc.CodeLength, 0x3000u);
  // Pages 8 to 11 are set, so all 12 pages below the length count even though only page 11 holds
  // data.
  EXPECT_EQ(doc.BurnPages[1], 0x0F);  // every page below the length, even empty ones
  EXPECT_EQ(doc.ProjectBurnPages[0], 0x00);
  // Only pages holding non-zero bytes count here: page 11 (0x2C00–0x2FFF) is bit 3 of byte 1,
  // which gives 0x08.
  EXPECT_EQ(doc.ProjectBurnPages[1], 0x08);

  // A non-zero byte at 0x3000 makes the used length 0x3001, one past the ROM.
  std::string past(0x3001, '\0');
  past[0x3000] = 1;
  test::WriteFile(Path("past.bin"), past);
  const std::string previous = doc.FilePath;
  EXPECT_FALSE(doc.OpenImageFile(Path("past.bin")));
  EXPECT_EQ(doc.FilePath, previous);  // a failed open keeps the previous path
  // Trailing zeros do not count.
  test::WriteFile(Path("zeros.bin"), std::string(0x3000, '\1') + std::string(0x1000, '\0'));
  EXPECT_TRUE(doc.OpenImageFile(Path("zeros.bin")));
}

TEST_F(ImageFilesTest, EmptyAndUnknownFilesOpenEmpty) {
  ASSERT_TRUE(
      OpenText("zero.hex", Record(0, 0, std::vector<std::uint8_t>(16, 0)) + "\n:00000001FF\n"));
  // A record of sixteen zero bytes leaves no used length and no burn pages.
  EXPECT_EQ(doc.CodeLength, 0u);
  EXPECT_EQ(std::memcmp(doc.BurnPages, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_TRUE(prompt.messages.empty());

  // An upper-case extension matches no reader: the open succeeds, empty.
  ASSERT_TRUE(OpenText("FW.HEX", Record(0, 0, {1, 2, 3}) + "\n"));
  EXPECT_EQ(doc.CodeLength, 0u);
  EXPECT_EQ(doc.CodeImage[0], 0);
}

TEST_F(ImageFilesTest, EveryGoodOpenResetsTheModelOptionDefaultsAndAFailedOneNothing) {
  // Rewriting the model file adds [CodeChoice] defaults. The test expects them in option bytes
  // 0x31 and 0x3A once a later open succeeds.
  WriteModel("M", "[Flash]\nSize=0x4000\n[ROM]\nSize=0x3000\n[CodeChoice]\nExtRstEn=1\nWDTen=1\n");
  doc.OptionImage[0x31] = 0;
  doc.OptionImage[0x3A] = 0;
  // The missing file fails before any option default is applied, so the zeroed bytes stay zero.
  EXPECT_FALSE(doc.OpenImageFile(Path("missing.hex")));
  EXPECT_EQ(doc.OptionImage[0x31], 0);
  EXPECT_EQ(doc.OptionImage[0x3A], 0);
  ASSERT_TRUE(OpenText("fw.hex", Record(0, 0, {1, 2, 3}) + "\n:00000001FF\n"));
  EXPECT_EQ(doc.OptionImage[0x31], 1);
  EXPECT_EQ(doc.OptionImage[0x3A], 1);
}

// The open of bytes in memory (the fuzz targets') is the open of a file with
// those bytes: same image, same refusals. An open after a larger one keeps
// nothing of it (the load buffer is kept between opens).
TEST_F(ImageFilesTest, BytesInMemoryOpenAsTheirFileDoes) {
  // Non-zero bytes at 0 and 0x27FF give a used length of 0x2800, under the ROM limit.
  std::string big(0x2800, '\0');
  big[0] = 7;
  big[0x27FF] = 9;
  // Data at 0x10 to 0x12 gives a code length of 0x13.
  const std::string hex = Record(0x10, 0, {1, 2, 3}) + "\n:00000001FF\n";
  struct Case {
    std::string name, bytes;
    bool opens;
  };
  for (const Case& c :
       {Case{"big.bin", big, true}, Case{"small.hex", hex, true},
        Case{"huge.bin", std::string(131073, '\1'), false}, Case{"bad.hex", ":zz\n", false}}) {
    SCOPED_TRACE(c.name);
    test::WriteFile(Path(c.name), c.bytes);
    // The file-opened document is fresh for each case, while doc is reused across cases. Any state
    // left over from an earlier, larger open would therefore show as a mismatch.
    CQZISPDoc fromFile;
    for (CQZISPDoc* d : {&fromFile, &doc}) {
      d->ProgramDir = dir_;
      d->ModelName = "M";
      d->LoadModelSettings();
      d->SetPrompt(&prompt);
    }
    prompt.messages.clear();
    EXPECT_EQ(fromFile.OpenImageFile(Path(c.name)), c.opens);
    const auto fileMessages = prompt.messages;
    prompt.messages.clear();
    EXPECT_EQ(doc.OpenImageBytes(Path(c.name), c.bytes), c.opens);
    // Failures must produce the same messages in the same order as the file open.
    EXPECT_EQ(prompt.messages, fileMessages);
    if (!c.opens) continue;
    EXPECT_EQ(doc.CodeLength, fromFile.CodeLength);
    EXPECT_EQ(std::memcmp(doc.CodeImage, fromFile.CodeImage, sizeof doc.CodeImage), 0);
    EXPECT_EQ(std::memcmp(doc.OptionImage, fromFile.OptionImage, sizeof doc.OptionImage), 0);
    EXPECT_EQ(std::memcmp(doc.BurnPages, fromFile.BurnPages, sizeof doc.BurnPages), 0);
    EXPECT_EQ(doc.FilePath, Path(c.name));
  }
  // The last good open was the small HEX file: nothing of the BIN file is left.
  EXPECT_EQ(doc.CodeLength, 0x13u);
  // Byte 0 held 7 from big.bin. The later HEX open must have cleared it.
  EXPECT_EQ(doc.CodeImage[0], 0);
  EXPECT_EQ(doc.CodeImage[0x27FF], 0);

  test::WriteFile(Path("e.hex"), hex);
  CQZISPDoc fromFile;
  fromFile.SetPrompt(&prompt);
  // The EEPROM reader gets the same comparison: file bytes against the same bytes passed in
  // memory.
  ASSERT_TRUE(fromFile.ReadEepromFile(Path("e.hex")));
  ASSERT_TRUE(doc.ReadEepromBytes(Path("e.hex"), hex));
  EXPECT_EQ(doc.EepromDataLength, fromFile.EepromDataLength);
  EXPECT_EQ(std::memcmp(doc.EepromData, fromFile.EepromData, sizeof doc.EepromData), 0);
}

// UsedLength returns one past the last non-zero byte, or 0 when every byte is zero.
TEST(UsedLength, LastNonZeroByteWhereverItIs) {
  // Around the 64-byte steps the blank tail is skipped in, and inside them.
  for (std::size_t size : {0, 1, 7, 63, 64, 65, 128, 200}) {
    std::vector<std::uint8_t> bytes(size, 0);
    EXPECT_EQ(UsedLength(bytes.data(), size), 0u) << size;
    for (std::size_t at = 0; at < size; ++at) {
      bytes.assign(size, 0);
      bytes[at] = 0x80;
      // A non-zero byte at the start makes sure the scan reports the later byte, not the first one
      // it meets.
      if (at > 0) bytes[0] = 1;
      ASSERT_EQ(UsedLength(bytes.data(), size), at + 1) << size << " " << at;
    }
  }
}

TEST_F(ImageFilesTest, ExportWritesTheHexLayout) {
  for (int i = 0; i < 16; ++i) doc.CodeImage[0x120 + i] = static_cast<std::uint8_t>(i);
  doc.RomSize = 0x3000;
  ASSERT_TRUE(doc.WriteImageFile(Path("out.hex")));
  // The export writes a type-4 record with upper word 0, then one 16-byte record for the single
  // non-zero row, then the end record, each with CR LF. Its checksum is 0x57: 10+01+20+00 plus
  // 0+1+…+15 (0x78) sums to 0xA9, and 0x100 − 0xA9 = 0x57.
  EXPECT_EQ(test::ReadFile(Path("out.hex")),
            ":020000040000FA\r\n:10012000000102030405060708090A0B0C0D0E0F57\r\n:00000001FF\r\n");

  // The BIN export holds exactly RomSize bytes.
  ASSERT_TRUE(doc.WriteImageFile(Path("out.bin")));
  const std::string bin = test::ReadFile(Path("out.bin"));
  ASSERT_EQ(bin.size(), 0x3000u);
  EXPECT_EQ(std::memcmp(bin.data(), doc.CodeImage, 0x3000), 0);
}

TEST_F(ImageFilesTest, ExportWritesAtMost768RecordsAndSkipsPartialRow) {
  std::memset(doc.CodeImage, 0x5A, sizeof doc.CodeImage);
  doc.RomSize = 0x3000;
  ASSERT_TRUE(doc.WriteImageFile(Path("full.hex")));
  const std::string text = test::ReadFile(Path("full.hex"));
  // 0x3000 / 16 = 768 data records, plus the type-4 line and the end line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 768 + 2);
  // 0x1F bytes make one full 16-byte row and a 15-byte partial row. Only the full row is written.
  doc.RomSize = 0x1F;
  ASSERT_TRUE(doc.WriteImageFile(Path("part.hex")));
  const std::string part = test::ReadFile(Path("part.hex"));
  EXPECT_EQ(std::count(part.begin(), part.end(), '\n'), 1 + 2);
}

TEST_F(ImageFilesTest, ExportFailureIsReportedNotSwallowed) {
  doc.LangId = 1033;
  EXPECT_FALSE(doc.WriteImageFile(Path("no/such/dir/out.hex")));
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_NE(prompt.messages[0].find("Cannot write the file"), std::string::npos);
  doc.LangId = 2052;
  // An extension that is neither .hex nor .bin is refused, with the Chinese message for LangId
  // 2052, and no file is created.
  EXPECT_FALSE(doc.WriteImageFile(Path("out.txt")));
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_NE(prompt.messages[1].find("无法导出"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));
}

TEST_F(ImageFilesTest, EepromData) {
  test::WriteFile(Path("e.hex"),
                  Record(0, 0, {1, 2, 3, 4, 5}) + "\n" + Record(0x500, 0, {9}) + "\n");
  ASSERT_TRUE(doc.ReadEepromFile(Path("e.hex")));
  // The byte at 0x500 is loaded into the buffer but lies beyond the first 1024 bytes.
  EXPECT_EQ(doc.EepromDataLength, 5u);  // only the first 1024 bytes count
  EXPECT_EQ(doc.EepromData[4], 5);

  // Data reaching past the 2048-byte buffer: string 63, and the data loaded
  // before stays.
  test::WriteFile(Path("far.hex"), Record(0x7FF, 0, {1, 2}) + "\n");
  EXPECT_FALSE(doc.ReadEepromFile(Path("far.hex")));
  EXPECT_EQ(prompt.messages.back(), "Failed to read bin file");
  EXPECT_EQ(doc.EepromDataLength, 5u);
  // 2049 bytes is one over the buffer.
  test::WriteFile(Path("big.bin"), std::string(2049, '\1'));
  EXPECT_FALSE(doc.ReadEepromFile(Path("big.bin")));
  EXPECT_EQ(doc.EepromDataLength, 5u);

  // Three bytes whose last one is non-zero give a length of 3.
  test::WriteFile(Path("e.bin"), std::string("\0\0\7", 3));
  ASSERT_TRUE(doc.ReadEepromFile(Path("e.bin")));
  EXPECT_EQ(doc.EepromDataLength, 3u);
  EXPECT_EQ(doc.EepromData[3], 0);  // the rest of the earlier data is gone

  // A file with neither extension is not read, yet the call succeeds and clears the length.
  ASSERT_TRUE(doc.ReadEepromFile(Path("e.txt")));  // neither extension: nothing
  EXPECT_EQ(doc.EepromDataLength, 0u);
}

TEST(HexParser, NeverWritesOutsideItsBuffer) {
  std::uint8_t buffer[16] = {};
  RecordingPrompt prompt;
  // Two bytes at 0x0F would write index 16, one past the 16-byte buffer, so the whole parse is
  // refused.
  EXPECT_EQ(ParseHexText(Record(0x000F, 0, {1, 2}) + "\n", buffer, sizeof buffer, prompt),
            ReadResult::TooLarge);
  // At 0x0E the two bytes end exactly at index 15, the buffer's last byte.
  EXPECT_EQ(ParseHexText(Record(0x000E, 0, {1, 2}) + "\n", buffer, sizeof buffer, prompt),
            ReadResult::Ok);
  EXPECT_EQ(buffer[15], 2);
}

}  // namespace
}  // namespace qzisp
