/*
 * Tests the project file format and how a CQZISPDoc saves and opens projects. The free functions
 * are checked directly: ScrambleProject and DescrambleProject with the 16-byte key header,
 * NewProjectKey, password text parsing and the bounded password log. Document tests build a
 * CQZISPDoc through NewDoc, which attaches a RecordingPrompt that supplies answers and records
 * questions and messages, or through LoadedDoc, which also loads code from a BIN file and fills
 * every part of a project. Saves go through SaveProjectAs, or PrepareRecordForSave followed by
 * ProjectPayload or WriteProject; opens go through OpenImageFile, and failures are judged by the
 * last message shown, mostly string-table texts from LoadString.
 */
#include "core/image/project_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <array>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "core/common/crc16.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/qzisp_doc.h"
#include "project_test_env.h"

namespace qzisp {
namespace {

using test::ProgramDirEnv;

// The record takes payload bytes 0..511 and the EEPROM section 512..767, so the option area starts
// at 768; the cut-short cases below stop at 511 and 767 for that reason.
constexpr std::size_t kPayloadOptionOffset = 768;

// The prompt is kept by pointer, so it must outlive the document; every test declares its prompt
// before the document that uses it.
std::unique_ptr<CQZISPDoc> NewDoc(RecordingPrompt& prompt, const std::string& model) {
  auto doc = std::make_unique<CQZISPDoc>();
  doc->SetPrompt(&prompt);
  doc->LangId = kLangEnglish;
  // ModelName is set first because LoadModelSettings reads the model it names.
  doc->ModelName = model;
  doc->LoadModelSettings();
  return doc;
}

// A document with code loaded from a BIN file and every part of a project
// set to something recognisable.
std::unique_ptr<CQZISPDoc> LoadedDoc(const ProgramDirEnv& env, RecordingPrompt& prompt,
                                     const std::string& model) {
  auto doc = NewDoc(prompt, model);
  // Every third byte is i * 31 + 7 truncated to 8 bits (i = 3 gives 100, 0x64), the rest zero; the
  // nonzero last byte keeps the image from ending in zeros.
  std::string code(doc->RomSize, '\0');
  for (std::size_t i = 0; i < code.size(); i += 3) code[i] = static_cast<char>(i * 31 + 7);
  code.back() = 0x5A;
  const std::string bin = env.Temp(model + ".bin");
  ProgramDirEnv::WriteText(bin, code);
  EXPECT_TRUE(doc->OpenImageFile(bin));
  doc->Record.IspVersion = 2;  // as the settings form sets it

  // The first 16 section bytes and 0xF3-0xF6 are where older files kept
  // record data; everything else is carried unchanged.
  for (std::size_t i = 16; i < 0xF3; ++i)
    doc->EepromSection[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // 0xF8 lies outside the bytes the older-layout conversion touches, so it must survive every save
  // and open unchanged.
  doc->EepromSection[0xF8] = 0xEE;
  doc->CustomerBlock[0] = 9;
  doc->CustomerBlock[1] = 0x44;
  // Byte 5 is the customer entry count; three entries of 12 bytes fill the 36 bytes set next,
  // which is the 12 * 3 in the size check below.
  doc->CustomerBlock[5] = 3;
  for (std::size_t i = 0; i < 36; ++i)
    doc->CustomerBlock[6 + i] = static_cast<std::uint8_t>(0xC0 + i);
  doc->Record.BurnLimit = 300;
  doc->SnText = "0000000000000102";
  doc->IdText = "89ABCDEF01234567";
  doc->SnStep = -300;
  doc->IdStep = 7;
  // Bytes 0x20-0x27 are the ones AppendPasswordLog reads (see PasswordLogEntries); here they are
  // 1..8.
  for (unsigned o = 0x20; o < 0x28; ++o) doc->OptionImage[o] = static_cast<std::uint8_t>(o - 0x1F);
  for (unsigned o = 0x40; o < doc->OptionSize && o < 0x80; ++o)
    doc->OptionImage[o] = static_cast<std::uint8_t>(o ^ 0x5A);
  // The protection bytes above 0x80 are built from the selection masks in
  // the family's layout, whichever way the document is filled.
  doc->SetProtectionMasks(0x0005, 0x000A);  // groups inside every model's flash
  return doc;
}

// Trailing carriage returns are removed so CRLF log text splits into the same lines as LF text; a
// final line ending adds no empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// --- the file format ---

TEST(ProjectFormat, KeyHeaderAndPartialLastBlock) {
  // Byte 0 is 0x20, at least 2, which marks a scrambled file rather than a plain one.
  const ProjectKey key = {0x20, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF0,
                          0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x40};
  // 37 bytes: two whole 16-byte blocks and a five-byte tail.
  std::string payload(16 * 2 + 5, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(0xA0 + i);

  const std::string file = ScrambleProject(payload, key);
  ASSERT_EQ(file.size(), payload.size() + 16);
  EXPECT_EQ(static_cast<std::uint8_t>(file[0]), 0x20);
  // The header stores byte 0 as is, bytes 1-7 plus 0x3C and bytes 8-15 plus 0xC6, modulo 256: 0xF0
  // + 0x3C gives 0x2C.
  EXPECT_EQ(static_cast<std::uint8_t>(file[1]), 0x01 + 0x3C);
  EXPECT_EQ(static_cast<std::uint8_t>(file[7]), (0xF0 + 0x3C) & 0xFF);
  EXPECT_EQ(static_cast<std::uint8_t>(file[8]), 0x08 + 0xC6);
  EXPECT_EQ(static_cast<std::uint8_t>(file[15]), (0x40 + 0xC6) & 0xFF);
  // The five bytes after the last whole block use k[0] .. k[4].
  for (std::size_t j = 32; j < payload.size(); ++j)
    EXPECT_EQ(static_cast<std::uint8_t>(file[16 + j]),
              static_cast<std::uint8_t>(payload[j]) ^ key[j - 32])
        << j;
  EXPECT_EQ(DescrambleProject(file), payload);
}

TEST(ProjectFormat, PlainAndShortFiles) {
  // A first byte of 0 or 1 marks a plain payload, returned as it stands.
  const std::string plain0("\x00\x11\x22", 3), plain1("\x01\x99", 2);
  EXPECT_EQ(DescrambleProject(plain0), plain0);
  EXPECT_EQ(DescrambleProject(plain1), plain1);
  EXPECT_EQ(DescrambleProject(""), "");
  // Too short for a key header: nothing to decode.
  EXPECT_EQ(DescrambleProject(std::string(15, '\x20')), "");
  // Sixteen bytes is a header with no payload after it, which decodes to the same empty result.
  EXPECT_EQ(DescrambleProject(std::string(16, '\x20')), "");
}

TEST(ProjectFormat, NewKeysNeverMarkAPlainFile) {
  // A first key byte of 0 or 1 would make a scrambled file read as plain; two calls giving
  // different keys shows keys are not fixed.
  for (int i = 0; i < 200; ++i) EXPECT_GE(NewProjectKey()[0], 2);
  EXPECT_NE(NewProjectKey(), NewProjectKey());
}

// Hex pairs are read without regard to case, non-hex characters are skipped, a lone last digit is
// the low nibble, and digits past the eighth are ignored: "1G2-3" gives 0x12, 0x03.
TEST(ProjectFormat, PasswordTextToBytes) {
  struct Case {
    const char* text;
    PasswordBytes bytes;
  } cases[] = {
      {"", {0, 0, 0, 0}},
      {"1A2B3C4D", {0x1A, 0x2B, 0x3C, 0x4D}},
      {"1a2b3c4d", {0x1A, 0x2B, 0x3C, 0x4D}},
      {"ABC", {0xAB, 0x0C, 0, 0}},
      {"7", {0x07, 0, 0, 0}},
      {"12345678FF", {0x12, 0x34, 0x56, 0x78}},
      {"1G2-3", {0x12, 0x03, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(PasswordBytesFromText(c.text), c.bytes) << c.text;
}

TEST(ProjectFormat, PasswordLogKeepsNewestFirstAndAtMost1002Lines) {
  std::string old;
  // 1005 old lines; with the new entry the result keeps 1002 lines, the new one and old 0 through
  // old 1000.
  for (int i = 0; i < 1005; ++i) old += "old " + std::to_string(i) + "\r\n";
  auto lines = Lines(PrependLogEntry("new", old));
  ASSERT_EQ(lines.size(), 1002u);
  EXPECT_EQ(lines.front(), "new");
  EXPECT_EQ(lines[1], "old 0");
  EXPECT_EQ(lines.back(), "old 1000");

  // The result always uses CRLF endings, even when the old text used bare LF or had no ending.
  EXPECT_EQ(PrependLogEntry("new", ""), "new\r\n");
  EXPECT_EQ(PrependLogEntry("new", "a\nb"), "new\r\na\r\nb\r\n");
}

// --- saving and opening ---

class ProjectFileTest : public ::testing::Test {
 protected:
  // English strings make LoadString and the prompt texts compared below predictable.
  void SetUp() override { SetStringLanguage(Language::English); }
  ProgramDirEnv env;
};

TEST_F(ProjectFileTest, SavedProjectReadsBackTheSameForEachSeries) {
  for (const char* model : {"M0", "M17", "MA"}) {
    SCOPED_TRACE(model);
    RecordingPrompt savePrompt;
    savePrompt.yesNoAnswer = true;
    // Saved with a lower-case password and opened with an upper-case one: both parse to the same
    // four bytes, so the open succeeds.
    savePrompt.passwordAnswer = "1a2b3c4d";
    savePrompt.saveFileAnswer = env.Temp(std::string(model) + ".qzf");
    auto saved = LoadedDoc(env, savePrompt, model);
    // Answers come from savePrompt: yes to a password, the password text and the file name.
    ASSERT_TRUE(saved->SaveProjectAs());
    EXPECT_TRUE(savePrompt.messages.empty());

    RecordingPrompt openPrompt;
    openPrompt.passwordAnswer = "1A2B3C4D";
    auto opened = NewDoc(openPrompt, model);
    ASSERT_TRUE(opened->OpenImageFile(*savePrompt.saveFileAnswer));
    EXPECT_TRUE(openPrompt.messages.empty());

    // The whole DeviceRecord must match, byte for byte, including the CRC the save computed.
    EXPECT_EQ(std::memcmp(opened->Record.Bytes(), saved->Record.Bytes(), sizeof(DeviceRecord)), 0);
    ASSERT_EQ(opened->OptionSize, saved->OptionSize);
    for (std::size_t o = 0; o < saved->OptionSize; ++o)
      EXPECT_EQ(opened->OptionImage[o], saved->OptionImage[o]) << std::hex << "option byte 0x" << o;
    EXPECT_EQ(std::memcmp(opened->CodeImage, saved->CodeImage, sizeof saved->CodeImage), 0);
    EXPECT_EQ(std::memcmp(opened->EepromSection, saved->EepromSection, kEepromSectionSize), 0);
    EXPECT_EQ(std::memcmp(opened->CustomerBlock, saved->CustomerBlock, kCustomerBlockSize), 0);
    const std::uint8_t password[4] = {0x1A, 0x2B, 0x3C, 0x4D};
    EXPECT_EQ(std::memcmp(opened->ProjectPassword, password, 4), 0);
    EXPECT_EQ(opened->SnStep, -300);
    EXPECT_EQ(opened->IdStep, 7);
    EXPECT_EQ(opened->ProjectModelName, model);
    EXPECT_EQ(std::memcmp(opened->BurnPages, saved->Record.ProgramMap, 8), 0);
    EXPECT_EQ(opened->FilePath, *savePrompt.saveFileAnswer);
    // The code CRC the chip will be given is the one saved.
    EXPECT_EQ(opened->OptionImage[0x10] | (opened->OptionImage[0x11] << 8),
              Crc16(0, saved->CodeImage, saved->Record.FlashSize));
  }
}

TEST_F(ProjectFileTest, TwoSavesOfOneProjectDiffer) {
  RecordingPrompt prompt;
  auto doc = LoadedDoc(env, prompt, "M0");
  // PrepareRecordForSave must run before WriteProject or ProjectPayload so the record carries the
  // folded steps and a current CRC.
  doc->PrepareRecordForSave();
  ASSERT_TRUE(doc->WriteProject(env.Temp("a.qzf")));
  ASSERT_TRUE(doc->WriteProject(env.Temp("b.qzf")));
  const std::string a = ProgramDirEnv::ReadText(env.Temp("a.qzf"));
  const std::string b = ProgramDirEnv::ReadText(env.Temp("b.qzf"));
  // Each WriteProject draws a fresh key, so the files differ while their decoded payloads agree.
  EXPECT_NE(a, b);
  EXPECT_EQ(DescrambleProject(a), DescrambleProject(b));
  EXPECT_EQ(DescrambleProject(a), doc->ProjectPayload());
  // 778 + OptionSize + FlashSize + 12 N, after the 16-byte header.
  EXPECT_EQ(a.size(), 16u + 778 + 64 + 4096 + 12 * 3);
}

TEST_F(ProjectFileTest, PrepareRecordFoldsStepsAndTextsIn) {
  RecordingPrompt prompt;
  auto doc = LoadedDoc(env, prompt, "M0");
  doc->Record.ModeFlags = 0xFF;
  doc->SnText = "0000000000000102";
  // Text pair k goes to byte 7 - k: "0000000000000102" puts 0x02 at byte 0, and "121G" reads as
  // pairs 12 and 01 at bytes 7 and 6.
  doc->IdText = "121G";  // reading stops at G; missing pairs are 0
  doc->SnStep = -5;
  doc->IdStep = INT32_MIN;  // no overflow: the magnitude's low 16 bits
  doc->PrepareRecordForSave();

  const std::uint8_t sn[8] = {0x02, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(doc->Record.SnValue, sn, 8), 0);
  EXPECT_EQ(std::memcmp(doc->OptionImage, sn, 8), 0);
  const std::uint8_t id[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x12};
  EXPECT_EQ(std::memcmp(doc->Record.IdValue, id, 8), 0);
  EXPECT_EQ(std::memcmp(doc->OptionImage + 8, id, 8), 0);
  EXPECT_EQ(doc->Record.ModeFlags & kSnIncMode, 0);
  // A negative step clears the increment flag and stores the magnitude, 5, while SnStep itself
  // keeps its sign.
  EXPECT_EQ(doc->Record.SN_STEP, 5);
  EXPECT_EQ(doc->Record.ModeFlags & kIdIncMode, 0);
  EXPECT_EQ(doc->Record.ID_STEP, 0);
  EXPECT_EQ(doc->SnStep, -5);
  // Only the two increment flags may change; every other bit of ModeFlags stays as set.
  EXPECT_EQ(doc->Record.ModeFlags & ~(kSnIncMode | kIdIncMode), 0xFF & ~(kSnIncMode | kIdIncMode));
  // The CRC covers the first 0x1B2 record bytes, the bytes before the CRC field.
  EXPECT_EQ(doc->Record.RecordCrc, Crc16(0, doc->Record.Bytes(), 0x1B2));

  // A zero step counts as incrementing and sets the flag again.
  doc->SnStep = 0;
  doc->PrepareRecordForSave();
  EXPECT_NE(doc->Record.ModeFlags & kSnIncMode, 0);
}

TEST_F(ProjectFileTest, RecordCrcChecks) {
  // Two checks: before the model's partial load (skipped when the file
  // comes from another file version) and after it. Each mismatch reports
  // string 67 once and goes on with the recomputed CRC.
  struct Case {
    const char* name;
    bool otherVersion, wrongCrc, smallerFlash;
    int messages;
  } cases[] = {
      {"intact", false, false, false, 0},
      {"other version", true, false, false, 0},
      {"wrong crc", false, true, false, 1},
      {"changed flash size", false, false, true, 1},
      {"wrong crc and changed flash", false, true, true, 2},
      {"other version skips the first check", true, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value given to WriteSetDll is the FileVersion the open reports: 10 normally, 11 when
    // rewritten after the save.
    env.WriteSetDll(10);
    env.WriteModel("M0", test::kModelSeries0);
    RecordingPrompt savePrompt;
    auto saved = LoadedDoc(env, savePrompt, "M0");
    // Code only in the first half, so a halved flash size still finds the
    // customer block and password zero.
    std::memset(saved->CodeImage + 2048, 0, sizeof saved->CodeImage - 2048);
    std::memset(saved->CustomerBlock, 0, kCustomerBlockSize);
    saved->PrepareRecordForSave();
    std::string payload = saved->ProjectPayload();
    // Flips one bit of the stored CRC at 0x1B2, just past the bytes it covers.
    if (c.wrongCrc) payload[0x1B2] = static_cast<char>(payload[0x1B2] ^ 0x01);
    const std::string path = env.Temp("crc.qzf");
    ProgramDirEnv::WriteText(path, payload);  // record byte 0 is 0: a plain payload
    if (c.otherVersion) env.WriteSetDll(11);
    if (c.smallerFlash) {
      std::string dev = test::kModelSeries0;
      // The description's Size changes from 8192 to 6144, and the opened record's FlashSize drops
      // from 4096 to 2048, making the saved CRC stale.
      dev.replace(dev.find("Size=8192"), 9, "Size=6144");
      env.WriteModel("M0", dev);
    }

    RecordingPrompt prompt;
    auto doc = NewDoc(prompt, "M0");
    ASSERT_TRUE(doc->OpenImageFile(path));
    EXPECT_EQ(std::count(prompt.messages.begin(), prompt.messages.end(), LoadString(67)),
              c.messages);
    EXPECT_EQ(prompt.messages.size(), static_cast<std::size_t>(c.messages));
    EXPECT_EQ(doc->Record.FileVersion, c.otherVersion ? 11 : 10);
    EXPECT_EQ(doc->Record.FlashSize, c.smallerFlash ? 2048u : 4096u);
    // Whatever was reported, the record ends up with a CRC matching its own bytes.
    EXPECT_EQ(doc->Record.RecordCrc, Crc16(0, doc->Record.Bytes(), 0x1B2));
  }
}

TEST_F(ProjectFileTest, OlderLayoutsAreConverted) {
  RecordingPrompt savePrompt;
  auto saved = LoadedDoc(env, savePrompt, "M0");
  saved->PrepareRecordForSave();
  std::string payload = saved->ProjectPayload();
  auto at = [&payload](std::size_t i) -> char& { return payload[i]; };
  // Older record: 0x048-0x07D hold what now lies at 0x1B4-0x1E9.
  for (std::size_t i = 0; i < 54; ++i) at(0x048 + i) = static_cast<char>(0x80 + i);
  at(0x07D) = 0x60;
  // Older EEPROM section: AdapterInfo first, CodeEnd at 0xF3.
  std::memset(&at(512), 0, 256);
  at(512 + 0) = 0x11;
  at(512 + 2) = 0x22;
  at(512 + 0xF3) = 0x33;
  at(512 + 0xF8) = 0x44;  // not part of the conversion
  const std::string path = env.Temp("old.qzf");
  ProgramDirEnv::WriteText(path, payload);

  RecordingPrompt prompt;
  auto doc = NewDoc(prompt, "M0");
  ASSERT_TRUE(doc->OpenImageFile(path));
  const std::uint8_t* r = doc->Record.Bytes();
  EXPECT_EQ(r[0x1B4 + 0], 0x33);  // from the section, over the moved 0x80
  EXPECT_EQ(r[0x1B4 + 1], 0x81);  // moved from 0x049
  EXPECT_EQ(r[0x1B8], 0x11);
  EXPECT_EQ(r[0x1BA], 0x22);
  EXPECT_EQ(r[0x1C8], 0x80 + 0x14);  // ProjectNameLength, moved from 0x05C
  EXPECT_EQ(r[0x1E9], 10);           // FileVersion moved from 0x07D is 0x60: not ours
  // The converted section bytes are zeroed after the move, while 0xF8 stays.
  EXPECT_EQ(doc->EepromSection[0], 0);
  EXPECT_EQ(doc->EepromSection[15], 0);
  EXPECT_EQ(doc->EepromSection[0xF3], 0);
  EXPECT_EQ(doc->EepromSection[0xF8], 0x44);
}

TEST_F(ProjectFileTest, ProjectNameFromTheFileName) {
  struct Case {
    const char* file;
    std::string name;  // GBK bytes
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz0123456789.v1.qzf", "abcdefghijklmnopqrstuvwxyz01234"},
      {"一二三四五六七八九十甲乙丙丁戊己.qzf",
       "\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF\xB0\xCB\xBE\xC5\xCA\xAE"
       "\xBC\xD7\xD2\xD2\xB1\xFB\xB6\xA1\xCE\xEC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RecordingPrompt savePrompt;
    auto saved = LoadedDoc(env, savePrompt, "M0");
    // A zero length makes the open take the project name from the file name.
    saved->Record.ProjectNameLength = 0;
    saved->PrepareRecordForSave();
    const std::string path = env.Temp(c.file);
    ProgramDirEnv::WriteText(path, saved->ProjectPayload());
    RecordingPrompt prompt;
    auto doc = NewDoc(prompt, "M0");
    ASSERT_TRUE(doc->OpenImageFile(path));
    // The ASCII case keeps the first 31 bytes and the GBK case keeps 30, so the name stops short
    // rather than split a two-byte character.
    EXPECT_EQ(doc->Record.ProjectNameLength, c.name.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc->Record.ProjectName),
                          doc->Record.ProjectNameLength),
              c.name);
  }
}

TEST_F(ProjectFileTest, ProjectsForInterfaceZeroKeepTheBootArea) {
  RecordingPrompt savePrompt;
  auto saved = LoadedDoc(env, savePrompt, "M0");
  saved->Record.IspVersion = 0;
  // FlashSize is set to the full 8192 and RomSize matches, so no size check finds a difference and
  // no message is shown.
  saved->Record.FlashSize = 8192;  // what a save for interface 0 records
  saved->PrepareRecordForSave();
  const std::string path = env.Temp("if0.qzf");
  ProgramDirEnv::WriteText(path, saved->ProjectPayload());
  RecordingPrompt prompt;
  auto doc = NewDoc(prompt, "M0");
  doc->RomSize = 8192;
  ASSERT_TRUE(doc->OpenImageFile(path));
  EXPECT_EQ(doc->Record.FlashSize, 8192u);
  // The open selects interface 1 here, the same value the failed opens below leave in place.
  EXPECT_EQ(doc->InterfaceSelector, 1);
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(ProjectFileTest, BadFilesFailWithTheMessageOfTheirArea) {
  RecordingPrompt savePrompt;
  auto saved = LoadedDoc(env, savePrompt, "M0");
  saved->PrepareRecordForSave();
  const std::string good = saved->ProjectPayload();
  // The code area follows the 64-byte M0 option area, and the customer block follows the 4096 code
  // bytes.
  const std::size_t code = kPayloadOptionOffset + 64;
  const std::size_t customer = code + 4096;

  auto withByte = [&good](std::size_t at, char value) {
    std::string p = good;
    p[at] = value;
    return p;
  };
  // Rewrites the record's model bytes to a model with no description, so the flash size written at
  // 0x040 decides how much code is read.
  auto unknownModelWithFlash = [&good](std::uint32_t flash) {
    std::string p = good;
    p[0x003] = 2;
    p[0x004] = 'Z';
    p[0x005] = 'Z';
    std::memcpy(&p[0x040], &flash, 4);
    return p;
  };
  // This message is compared as plain English text, not through LoadString.
  const std::string customerMessage = "Failed to read customer information of burning file";
  struct Case {
    const char* name;
    std::string file;
    std::string lastMessage;
  } cases[] = {
      {"empty file", "", LoadString(64)},
      {"shorter than a key header", std::string(10, '\x20'), LoadString(64)},
      {"header only", ScrambleProject("", NewProjectKey()), LoadString(64)},
      {"record cut", good.substr(0, 511), LoadString(64)},
      {"EEPROM section cut", good.substr(0, 767), LoadString(68)},
      {"option area cut", good.substr(0, code - 1), LoadString(69)},
      {"code area cut", good.substr(0, customer - 1), LoadString(70)},
      {"code area beyond the code image", unknownModelWithFlash(0x10001), LoadString(70)},
      {"code area far beyond the buffers", unknownModelWithFlash(0xFFFFFFF0u), LoadString(70)},
      {"101 customer entries", withByte(customer + 5, 101), customerMessage},
      {"scrambled and cut", ScrambleProject(good.substr(0, 700), NewProjectKey()), LoadString(68)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = env.Temp("bad.qzf");
    ProgramDirEnv::WriteText(path, c.file);
    RecordingPrompt prompt;
    auto doc = NewDoc(prompt, "M0");
    doc->FilePath = "previous.hex";
    EXPECT_FALSE(doc->OpenImageFile(path));
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages.back(), c.lastMessage);
    // A failed open leaves the previous file path and the interface selector as they were.
    EXPECT_EQ(doc->FilePath, "previous.hex");
    EXPECT_EQ(doc->InterfaceSelector, 1);
  }
}

TEST_F(ProjectFileTest, AnOptionAreaBeyondTheImageIsRefused) {
  RecordingPrompt savePrompt;
  auto saved = LoadedDoc(env, savePrompt, "M0");
  saved->PrepareRecordForSave();
  std::string payload = saved->ProjectPayload();
  // 10000 extra bytes, so the file holds enough data; the refusal comes from the option size
  // alone.
  payload.resize(payload.size() + 10000, '\x01');
  const std::string path = env.Temp("big-option.qzf");
  ProgramDirEnv::WriteText(path, payload);
  std::string dev = test::kModelSeries0;
  // An option size of 9000 puts the option area far past the option image.
  dev.replace(dev.find("OptionSize=64"), 13, "OptionSize=9000");
  env.WriteModel("M0", dev);

  RecordingPrompt prompt;
  auto doc = NewDoc(prompt, "M0");
  EXPECT_FALSE(doc->OpenImageFile(path));
  ASSERT_FALSE(prompt.messages.empty());
  EXPECT_EQ(prompt.messages.back(), LoadString(69));
  // Nor can a document with such a model be saved: the writer would read
  // past the image.
  doc->LoadDeviceDescription("M0", false);
  EXPECT_TRUE(doc->ProjectPayload().empty());
  EXPECT_FALSE(doc->WriteProject(env.Temp("never.qzf")));
  // A refused payload means no file is created, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(env.Temp("never.qzf")));
}

TEST_F(ProjectFileTest, UnreadableFilesFailWithoutHarm) {
  RecordingPrompt prompt;
  auto doc = NewDoc(prompt, "M0");
  // Failing without a word would leave the user guessing.
  EXPECT_FALSE(doc->OpenImageFile(env.Temp("missing.qzf")));
  EXPECT_EQ(prompt.messages, std::vector<std::string>{LoadString(64)});

  std::filesystem::create_directory(env.Temp("dir.qzf"));
  // A directory with a project name fails like a missing file, with the same message.
  EXPECT_FALSE(doc->OpenImageFile(env.Temp("dir.qzf")));
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_EQ(prompt.messages[1], LoadString(64));
  // Nothing decoded is left beside the project.
  EXPECT_FALSE(std::filesystem::exists(env.Temp("missing.dec")));
}

TEST_F(ProjectFileTest, NoDecodedCopyIsEverWritten) {
  RecordingPrompt savePrompt;
  // The password is declined, so the project is saved without one.
  savePrompt.yesNoAnswer = false;
  savePrompt.saveFileAnswer = env.Temp("plain.qzf");
  auto saved = LoadedDoc(env, savePrompt, "M0");
  ASSERT_TRUE(saved->SaveProjectAs());
  RecordingPrompt prompt;
  auto doc = NewDoc(prompt, "M0");
  ASSERT_TRUE(doc->OpenImageFile(env.Temp("plain.qzf")));
  for (const auto& e : std::filesystem::directory_iterator(env.Temp("")))
    EXPECT_EQ(e.path().string().find(".dec"), std::string::npos) << e.path();
}

TEST_F(ProjectFileTest, PasswordProtectedOpen) {
  RecordingPrompt savePrompt;
  savePrompt.yesNoAnswer = true;
  savePrompt.passwordAnswer = "C0FFEE01";
  savePrompt.saveFileAnswer = env.Temp("locked.qzf");
  auto saved = LoadedDoc(env, savePrompt, "M0");
  ASSERT_TRUE(saved->SaveProjectAs());

  struct Case {
    // An empty optional stands for a cancelled password dialog.
    std::optional<std::string> answer;
    std::uint16_t langId;
    bool opens;
    std::vector<std::string> messages;
  } cases[] = {
      {"c0ffee01", kLangEnglish, true, {}},
      {std::nullopt, kLangEnglish, false, {}},  // cancelled: no message
      {"C0FFEE02", kLangEnglish, false, {"Password error, please reload"}},
      {"", kLangChinese, false, {"密码错误,请重新加载"}},
  };
  for (const auto& c : cases) {
    RecordingPrompt prompt;
    prompt.passwordAnswer = c.answer;
    auto doc = NewDoc(prompt, "M0");
    // The language is set after NewDoc, and the password question and error message follow it.
    doc->LangId = c.langId;
    EXPECT_EQ(doc->OpenImageFile(*savePrompt.saveFileAnswer), c.opens);
    EXPECT_EQ(prompt.messages, c.messages);
    // Every case asks exactly once; a wrong password is not asked for again.
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0],
              c.langId == kLangChinese ? "请输入密码" : "Please input a password");
  }
}

// The password of a saved project is typed twice; a mismatch says so and
// asks again, Cancel saves without a password.
TEST_F(ProjectFileTest, SavePasswordIsTypedTwice) {
  class SequencePrompt : public RecordingPrompt {
   public:
    // Answers are handed out in order; once they run out each further question counts as
    // cancelled.
    std::optional<std::string> AskPassword(const std::string& title) override {
      questions.push_back(title);
      if (answers.empty()) return std::nullopt;
      auto a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    std::vector<std::optional<std::string>> answers;
  };
  struct Case {
    std::vector<std::optional<std::string>> answers;
    std::size_t asked;
    std::vector<std::string> messages;
    std::array<std::uint8_t, 4> password;
  } cases[] = {
      {{"1a2b3c4d", "1A2B3C4D"}, 2, {}, {0x1A, 0x2B, 0x3C, 0x4D}},
      {{"1a2b3c4d", "1a2b3c4e", "55667788", "55667788"},
       4,
       {"The two passwords differ"},
       {0x55, 0x66, 0x77, 0x88}},
      {{"1a2b3c4d", std::nullopt}, 2, {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SequencePrompt prompt;
    prompt.yesNoAnswer = true;
    prompt.answers = c.answers;
    prompt.saveFileAnswer = env.Temp("twice.qzf");
    auto doc = LoadedDoc(env, prompt, "M0");
    doc->LangId = kLangEnglish;
    ASSERT_TRUE(doc->SaveProjectAs());
    std::vector<std::string> titles;
    for (const std::string& q : prompt.questions)
      if (q.rfind("Please input", 0) == 0) titles.push_back(q);
    ASSERT_EQ(titles.size(), c.asked);
    // The second title is always the confirmation, whether it matched, differed or was cancelled.
    EXPECT_EQ(titles[1], "Please input the password again");
    EXPECT_EQ(prompt.messages, c.messages);
    EXPECT_EQ(std::memcmp(doc->ProjectPassword, c.password.data(), 4), 0);
  }
}

TEST_F(ProjectFileTest, SaveQuestions) {
  // An empty image asks before saving; "no" ends the save with nothing written.
  RecordingPrompt prompt;
  // Answering no to the empty-image question ends the save.
  prompt.yesNoAnswer = false;
  prompt.saveFileAnswer = env.Temp("empty.qzf");
  auto doc = NewDoc(prompt, "M0");
  std::ofstream(env.Temp("nothing.HEX")) << ":0100000055AA\n";
  // This HEX text matches no image reader, so the open succeeds with an empty image.
  ASSERT_TRUE(doc->OpenImageFile(env.Temp("nothing.HEX")));  // matches no reader: empty image
  EXPECT_FALSE(doc->SaveProjectAs());
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0], LoadString(15));
  EXPECT_FALSE(std::filesystem::exists(env.Temp("empty.qzf")));

  // Declining the password leaves none; the chosen protocol generation is
  // recorded and the project named after its model is proposed.
  RecordingPrompt prompt2;
  // yesNoAnswer is left at its default, so the password question is declined.
  prompt2.saveFileAnswer = env.Temp("v1.qzf");
  auto loaded = LoadedDoc(env, prompt2, "M17");
  std::memset(loaded->ProjectPassword, 0x77, 4);
  loaded->IspVersionSetting = 1;
  ASSERT_TRUE(loaded->SaveProjectAs());
  // The second question is the file name, with the model name proposed.
  EXPECT_EQ(prompt2.questions, (std::vector<std::string>{LoadString(78), "M17"}));
  EXPECT_EQ(loaded->Record.IspVersion, 1);
  // The 0x77 bytes set before the save are cleared when no password is chosen.
  EXPECT_EQ(std::count(loaded->ProjectPassword, loaded->ProjectPassword + 4, 0), 4);

  // A cancelled file choice writes nothing.
  std::filesystem::remove(env.LogPath());
  RecordingPrompt prompt3;
  auto doc3 = LoadedDoc(env, prompt3, "M0");
  // No file answer is given, so the file choice counts as cancelled.
  EXPECT_FALSE(doc3->SaveProjectAs());
  // A cancelled save writes no log either.
  EXPECT_FALSE(std::filesystem::exists(env.LogPath()));
}

// --- the password log ---

TEST_F(ProjectFileTest, PasswordLogEntries) {
  struct Case {
    const char* model;
    // Copied to option bytes 0x20-0x27; M0 logs all eight as hex, M17 only the first four.
    std::uint8_t bytes[8];
    const char* logged;  // nullptr: nothing logged
  } cases[] = {
      {"M0", {1, 2, 3, 4, 5, 6, 7, 0xAB}, "01020304050607AB"},
      {"M0", {0, 0, 0, 0, 0, 0, 0, 9}, "0000000000000009"},
      {"M17", {1, 2, 3, 4, 5, 6, 7, 8}, "01020304"},
      {"M17", {0, 0, 0, 0, 5, 6, 7, 8}, nullptr},  // only 0x20-0x23 count here
      {"M0", {0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
  };
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    std::filesystem::remove(env.LogPath());
    RecordingPrompt prompt;
    auto doc = NewDoc(prompt, c.model);
    // ResetImage clears the option image so only the copied bytes are nonzero.
    doc->ResetImage();
    std::memcpy(doc->OptionImage + 0x20, c.bytes, 8);
    // The call succeeds even when all counted bytes are zero and nothing is logged.
    EXPECT_TRUE(doc->AppendPasswordLog());
    if (!c.logged) {
      EXPECT_FALSE(std::filesystem::exists(env.LogPath()));
      continue;
    }
    const std::string log = ProgramDirEnv::ReadText(env.LogPath());
    // Each entry is a timestamp, a separator, the model, another separator and the hex bytes,
    // ending in CRLF.
    const std::string tail = std::string("\t<---->\t") + c.model + "\t<---->\t" + c.logged + "\r\n";
    ASSERT_GT(log.size(), tail.size());
    EXPECT_TRUE(std::regex_match(log.substr(0, log.size() - tail.size()), stamp)) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  }
}

TEST_F(ProjectFileTest, PasswordLogStaysBounded) {
  std::string old;
  for (int i = 0; i < 1001; ++i) old += "line " + std::to_string(i) + "\r\n";
  ProgramDirEnv::WriteText(env.LogPath(), old);
  RecordingPrompt prompt;
  auto doc = NewDoc(prompt, "M0");
  doc->ResetImage();
  for (int round = 0; round < 3; ++round) {
    doc->OptionImage[0x20] = static_cast<std::uint8_t>(0xA0 + round);
    ASSERT_TRUE(doc->AppendPasswordLog());
  }
  auto lines = Lines(ProgramDirEnv::ReadText(env.LogPath()));
  ASSERT_EQ(lines.size(), 1002u);
  EXPECT_NE(lines[0].find("\tA2000000"), std::string::npos);
  // The three rounds appear in reverse: round 2 (0xA2) first, round 0 third.
  EXPECT_NE(lines[2].find("\tA0000000"), std::string::npos);
  EXPECT_EQ(lines[3], "line 0");
  EXPECT_EQ(lines.back(), "line 998");
}

// --- failures that used to pass for success ---

TEST_F(ProjectFileTest, AProjectThatCannotBeCreatedFailsTheSave) {
  struct Case {
    std::uint16_t langId;
    const char* start;
  } cases[] = {
      {kLangEnglish, "Cannot create the project file"},
      {kLangChinese, "无法创建项目文件"},
  };
  for (const auto& c : cases) {
    RecordingPrompt prompt;
    prompt.yesNoAnswer = true;
    prompt.passwordAnswer = "11223344";
    // The directory does not exist, so the project file cannot be created.
    prompt.saveFileAnswer = env.Temp("no-such-dir/out.qzf");
    auto doc = LoadedDoc(env, prompt, "M0");
    doc->LangId = c.langId;
    EXPECT_FALSE(doc->SaveProjectAs());
    ASSERT_EQ(prompt.messages.size(), 1u);
    // The message begins with the text of the document's language and names the path.
    EXPECT_EQ(prompt.messages[0].rfind(c.start, 0), 0u) << prompt.messages[0];
    EXPECT_NE(prompt.messages[0].find("no-such-dir/out.qzf"), std::string::npos);
    // Nothing is logged for a project that does not exist.
    EXPECT_FALSE(std::filesystem::exists(env.LogPath()));
  }
}

TEST_F(ProjectFileTest, APasswordLogThatCannotBeWrittenFailsTheSave) {
  // A directory at the log path cannot be written as a file, whatever the permissions.
  std::filesystem::create_directory(env.LogPath());  // unwritable even for root
  struct Case {
    std::uint16_t langId;
    const char* start;
  } cases[] = {
      {kLangEnglish, "Cannot write the password log"},
      {kLangChinese, "无法写入密码记录文件"},
  };
  for (const auto& c : cases) {
    RecordingPrompt prompt;
    prompt.yesNoAnswer = true;
    prompt.passwordAnswer = "11223344";
    prompt.saveFileAnswer = env.Temp("logged.qzf");
    auto doc = LoadedDoc(env, prompt, "M0");
    doc->LangId = c.langId;
    EXPECT_FALSE(doc->SaveProjectAs());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].rfind(c.start, 0), 0u) << prompt.messages[0];
    // The project file is written before the log, so it exists although the save reports failure.
    EXPECT_TRUE(std::filesystem::exists(env.Temp("logged.qzf")));
  }
}

}  // namespace
}  // namespace qzisp
