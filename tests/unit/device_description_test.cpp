/*
 * Checks how CQZISPDoc turns a model's INI description into its device record, option bytes, mode
 * settings and sizes, using files WriteModel puts under the test folder's MCU directory. The
 * fixture points the document at that folder before any load. Each test writes the files it needs,
 * then calls LoadDeviceDescription with a full (true) or partial (false) load and inspects the
 * resulting fields. Further tests cover ReadModelSettings defaults, loading from text already
 * parsed in memory, and which model files ListModels offers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/common/ini_text.h"
#include "core/image/qzisp_doc.h"
#include "test_support.h"

namespace qzisp {
namespace {

class DeviceDescriptionTest : public test::ProgramDirTest {
 protected:
  // After the base setup, aims the document at dir_ so that every load reads only the files this
  // test wrote there.
  void SetUp() override {
    ProgramDirTest::SetUp();
    doc.ProgramDir = dir_;
  }
  CQZISPDoc doc;
};

TEST_F(DeviceDescriptionTest, OnlyFlashSizeGivesEveryDefault) {
  WriteModel("M1", "[Flash]\nSize=16384\n");
  ASSERT_TRUE(doc.LoadDeviceDescription("M1", true));
  const DeviceRecord& r = doc.Record;
  EXPECT_EQ(doc.Modes.JTAG_OR_SWD, 1u);
  EXPECT_EQ(doc.Modes.RVCFG, 1);
  EXPECT_EQ(doc.Modes.ICP, 1);
  EXPECT_EQ(r.FlashSize, 12288u);  // less the 4 KiB boot area under the normal selector
  EXPECT_EQ(r.ID_ADDRESS, 8);
  EXPECT_EQ(r.SN_SIZE, 8);
  EXPECT_EQ(r.ID_SIZE, 8);
  EXPECT_EQ(r.IND_SFRADDR1, 0x940E);
  EXPECT_EQ(r.IND_SFRDATA1, 0x95A5);
  EXPECT_EQ(r.PowerSelect, 2);
  EXPECT_EQ(r.ModeFlags & (kCodeEraseMode | kOptionEraseMode), kCodeEraseMode | kOptionEraseMode);
  EXPECT_EQ(doc.OptionImage[0x3F], 0xFF);
  EXPECT_EQ(r.Constant1C2, 1);
  EXPECT_EQ(r.ChipIdMask, 0x0D);
  EXPECT_EQ(r.RecordFlags1, 0x99);
  // The record keeps the name's length beside its bytes, and the byte after "M1" is 0xFF filler;
  // ProjectName is a separate NUL-terminated copy.
  EXPECT_EQ(r.ModelNameLength, 2);
  EXPECT_EQ(r.ModelNameBytes[0], 'M');
  EXPECT_EQ(r.ModelNameBytes[2], 0xFF);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.ProjectName), "M1");
  EXPECT_EQ(r.ProjectNameLength, 2);
}

// The requested name is an alias: the loader reads QZ52R710T4's file, and both name fields carry
// the real model rather than the name asked for.
TEST_F(DeviceDescriptionTest, AliasLoadsTheRealModel) {
  WriteModel("QZ52R710T4", "[Flash]\nSize=0x4000\n");
  ASSERT_TRUE(doc.LoadDeviceDescription("QZ52K710", true));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc.Record.ModelNameBytes), 10),
            "QZ52R710T4");
  EXPECT_STREQ(reinterpret_cast<const char*>(doc.Record.ProjectName), "QZ52R710T4");
}

TEST_F(DeviceDescriptionTest, MissingOrUnsafeModelChangesNothing) {
  WriteModel("M1", "[Flash]\nSize=0x4000\n");
  ASSERT_TRUE(doc.LoadDeviceDescription("M1", true));
  DeviceRecord before = doc.Record;
  // An unknown model, an empty name, and names holding .. with a slash or backslash all fail, and
  // the memcmp below checks that the whole record stayed byte for byte unchanged.
  for (const char* name : {"Nope", "../MCU/M1", "", "M1/..", "..\\M1"})
    EXPECT_FALSE(doc.LoadDeviceDescription(name, true)) << name;
  EXPECT_EQ(std::memcmp(&before, &doc.Record, sizeof before), 0);
}

TEST_F(DeviceDescriptionTest, FlashSizeRuleAndClipping) {
  // Worked cases: with selector 1, 0x4000 less the 0x1000 boot area gives 0x3000. Selector 0 keeps
  // 0x4000 unless JTAG_OR_SWD=0 brings the subtraction back. 0x11000 less 0x1000 is exactly
  // 0x10000. 0x20000 less 0x1000 still exceeds the image and is clipped to 0x10000. 0x800 is below
  // the boot area and yields 0, not a wrapped value.
  struct Case {
    const char* ini;
    std::uint8_t selector;
    std::uint32_t flash;
  } cases[] = {
      {"[Flash]\nSize=0x4000\n", 1, 0x3000},
      {"[Flash]\nSize=0x4000\n", 0, 0x4000},  // a project saved for interface 0 keeps the full size
      {"[Flash]\nSize=0x4000\n[MODE_ENABLE]\nJTAG_OR_SWD=0\n", 0, 0x3000},
      {"[Flash]\nSize=0x11000\n", 1, 0x10000},
      {"[Flash]\nSize=0x20000\n", 1, 0x10000},  // clipped to the 64 KiB image
      {"[Flash]\nSize=0x800\n", 1, 0},          // less than the boot area
  };
  for (const auto& c : cases) {
    WriteModel("F", c.ini);
    doc.InterfaceSelector = c.selector;
    ASSERT_TRUE(doc.LoadDeviceDescription("F", false));
    EXPECT_EQ(doc.Record.FlashSize, c.flash) << c.ini << " selector " << int(c.selector);
  }
}

TEST_F(DeviceDescriptionTest, FullLoadAfterPartialSetsChipIdMaskBits) {
  WriteModel("M", "[Flash]\nSize=0x4000\n");
  doc.Record.ChipIdMask = 0xF2;  // bit 1 set, high bits kept
  ASSERT_TRUE(doc.LoadDeviceDescription("M", false));
  EXPECT_EQ(doc.Record.ChipIdMask, 0xF2);  // a partial load leaves it
  // A full load ORs in 0x0D and clears bit 1: 0xF2 | 0x0D is 0xFF, and without 0x02 that is 0xFD.
  // From a zero mask the same rule gives the 0x0D default seen in the first test.
  ASSERT_TRUE(doc.LoadDeviceDescription("M", true));
  EXPECT_EQ(doc.Record.ChipIdMask, 0xFD);
}

TEST_F(DeviceDescriptionTest, OperateInfoSumAndSnValueUntouched) {
  WriteModel("M",
             "[PM51OperataInfoInEEProm]\nJTAGTckTime=10\nPORTime=20\nDACKMaxCount=0x0102\n"
             "PowerDownTime=5\n[PowerSelect]\nValue=2\n[SN_ID]\nID_SIZE=8\nSN_SIZE=4\n");
  // Set before the load to show that the load, even with an [SN_ID] section, does not overwrite
  // SnValue.
  doc.Record.SnValue[0] = 0x77;
  ASSERT_TRUE(doc.LoadDeviceDescription("M", true));
  EXPECT_EQ(doc.Record.OperateInfoSum, 41);
  EXPECT_EQ(doc.Record.SnValue[0], 0x77);
  EXPECT_EQ(doc.Record.SN_SIZE, 4);
}

TEST_F(DeviceDescriptionTest, LongModelNamesAreCut) {
  const std::string name32(32, 'A');
  WriteModel(name32, "[Flash]\nSize=0x4000\n");
  ASSERT_TRUE(doc.LoadDeviceDescription(name32, true));
  // A 32-character name fills ModelNameBytes exactly, leaving no filler, while ProjectName keeps
  // 31 characters and its terminating zero.
  EXPECT_EQ(doc.Record.ModelNameLength, 32);
  for (auto b : doc.Record.ModelNameBytes) EXPECT_EQ(b, 'A');
  EXPECT_EQ(doc.Record.ProjectNameLength, 31);
  EXPECT_EQ(doc.Record.ProjectName[31], 0);

  const std::string name40(40, 'B');
  WriteModel(name40, "[Flash]\nSize=0x4000\n");
  ASSERT_TRUE(doc.LoadDeviceDescription(name40, true));
  EXPECT_EQ(doc.Record.ModelNameLength, 32);
  EXPECT_EQ(doc.Record.JTAGForCHIP_ID[0], 0);  // nothing written past the name field
  EXPECT_EQ(doc.Record.ProjectNameLength, 31);
}

TEST_F(DeviceDescriptionTest, KeysLandAtTheirFields) {
  WriteModel(
      "K",
      "[ConnectType]\nValue=3\n[JTAGForCHIP_ID]\nJTAGForCHIP_ID0=0x11\nJTAGForCHIP_ID3=0x44\n"
      "[SN_ID]\nSN_Enable=1\nSN_IncMode=0\nID_Enable=1\nID_IncMode=1\nSN_STEP=2\nID_STEP=3\n"
      "SN_ADDRESS=0x1234\n[PM51_MODE0]\nCodeEraseMode=0\nOPTIONStartAddr=0x8000\n"
      "[EB_SECTOR_SIZE]\nEB_SECTOR_SIZEInOptionArea=256\n"
      "[PV_SECTOR_SIZE]\nPV_SECTOR_SIZEInoptionArea=32\n"
      "[FLASH_BLANKValue]\nFLASH_BLANKValueInoptionArea=0xFF\n"
      "[IND_SFRADDR0]\nIND_SFRADDR0[0]ForAllBlock=0xA1\nIND_SFRADDR0[15]=0xA2\n"
      "IND_SFRADDR0[2]=0xEE\nIND_SFRDATA0[14]=0xB3\n"
      "[CodeChoice]\nExtRstEn=1\nWDTen=1\nRvCfg=0x5A\nnRvCfg=0x00\n"
      "[ISP]\nSERIS=0x1800\nNAME=0x0332\n[Option]\nOptionSize=256\n[General]\nMcuSeries=0x1800\n");
  ASSERT_TRUE(doc.LoadDeviceDescription("K", true));
  const DeviceRecord& r = doc.Record;
  EXPECT_EQ(r.ConnectType, 3);
  EXPECT_EQ(r.JTAGForCHIP_ID[0], 0x11);
  EXPECT_EQ(r.JTAGForCHIP_ID[3], 0x44);
  // The flags are exact: SN_IncMode=0 adds nothing, CodeEraseMode=0 removes the code-erase bit the
  // defaults set, and the option-erase default stays.
  EXPECT_EQ(r.ModeFlags, kSnEnable | kIdEnable | kIdIncMode | kOptionEraseMode);
  EXPECT_EQ(r.SN_STEP, 2);
  EXPECT_EQ(r.ID_STEP, 3);
  EXPECT_EQ(r.SN_ADDRESS, 0x1234);
  EXPECT_EQ(r.OPTIONStartAddr, 0x8000);
  // Keys ending InOptionArea and InoptionArea, both spellings used in this file, land at index 3
  // of their per-area arrays.
  EXPECT_EQ(r.EB_SECTOR_SIZE[3], 256);
  EXPECT_EQ(r.PV_SECTOR_SIZE[3], 32);
  EXPECT_EQ(r.FLASH_BLANKValue[3], 0xFF);
  EXPECT_EQ(r.IND_SFRADDR0[0], 0xA1);
  EXPECT_EQ(r.IND_SFRADDR0[15], 0xA2);
  EXPECT_EQ(r.IND_SFRADDR0[2], 0);  // entries 2-5 and 10-13 are never read
  EXPECT_EQ(r.IND_SFRDATA0[14], 0xB3);
  EXPECT_EQ(doc.OptionImage[0x31], 1);
  EXPECT_EQ(doc.OptionImage[0x3A], 1);
  // Byte 0x3F holds the bitwise complement of byte 0x3E: ~0x5A is 0xA5.
  EXPECT_EQ(doc.OptionImage[0x3E], 0x5A);
  EXPECT_EQ(doc.OptionImage[0x3F], 0xA5);  // recomputed: the file's nRvCfg never survives
  EXPECT_EQ(r.SERIS, 0x1800);
  EXPECT_EQ(r.IspName, 0x0332);
  EXPECT_EQ(doc.OptionSize, 256);
  EXPECT_EQ(doc.Modes.McuSeries, 0x1800u);
}

TEST_F(DeviceDescriptionTest, ModelSettingsDefaultsAndClipping) {
  ModelSettings d = ReadModelSettings(Path("MCU/none.dev"));
  EXPECT_EQ(d.RomSize, 0x3000u);
  EXPECT_EQ(d.Series, 0xA00u);
  EXPECT_EQ(d.Id, 3u);
  EXPECT_EQ(d.BaudRate, 250000u);
  EXPECT_EQ(d.IspVersion, 2u);
  EXPECT_EQ(d.Opt31, 1u);
  EXPECT_EQ(d.Opt39, 1u);
  WriteModel("Big", "[ROM]\nSize=0x20000\n[ISP]\nV01_EN=0\n[OPTION0]\n0X30_EN=0\n0X38=3\n");
  ModelSettings m = ReadModelSettings(Path("MCU/Big.dev"));
  // A ROM size of 0x20000 is clipped to 0x10000, like the flash size.
  EXPECT_EQ(m.RomSize, 0x10000u);
  EXPECT_EQ(m.V01Enable, 0u);
  EXPECT_EQ(m.Opt30En, 0u);
  EXPECT_EQ(m.Opt38, 3u);
}

// The loaders take a description and set.dll already read as they take the
// files (the fuzz target reaches them this way): the same record, option
// bytes, settings and project extension, odd values and all.
TEST_F(DeviceDescriptionTest, DescriptionInMemoryBuildsTheSameDocument) {
  const std::string setDll = "[SET]\nExt= prj \nPmFileVersion=0x10B\n";
  struct Case {
    const char* name;
    const char* model;
    // A std::string so the UTF-16 case can keep its zero bytes; its explicit length of 38 stops
    // the literal from ending at the first one.
    std::string description;
  } cases[] = {
      {"flash size only", "M", "[Flash]\nSize=16384\n"},
      {"alias of the real model", "QZ52K710", "[Flash]\nSize=0x5000\n[ROM]\nSize=0x4000\n"},
      {"sizes beyond the image, negative and junk values", "M",
       "[Flash]\nSize=0x30000\n[ROM]\nSize=-1\n[MODE_ENABLE]\nJTAG_OR_SWD=0\n"
       "[SN_ID]\nSN_Enable=x\nSN_SIZE=0x1FF\n[CodeChoice]\nnRvCfg=-2\n"
       "[General]\nMcuSeries=0x1700\n[PowerSelect]\nValue=; none\n"},
      {"UTF-16 with a byte-order mark", "M",
       std::string("\xFF\xFE[\0F\0l\0a\0s\0h\0]\0\n\0S\0i\0z\0e\0=\0"
                   "9\0"
                   "0\0"
                   "0\0"
                   "0\0\n\0",
                   38)},
  };
  test::WriteFile(Path("Dll/set.dll"), setDll);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteModel(ResolveModelAlias(c.model), c.description);
    CQZISPDoc fromFile, inMemory;
    for (CQZISPDoc* d : {&fromFile, &inMemory}) d->ModelName = c.model;
    fromFile.LoadModelSettings();
    fromFile.ResetImage();
    fromFile.FinishImage();
    // In-memory path: the same description is parsed once and handed to the same three steps,
    // together with set.dll parsed from the string written to disk.
    const IniText description = IniText::Parse(c.description);
    inMemory.LoadModelSettings(description);
    inMemory.ResetImage(IniText::Parse(setDll), description);
    inMemory.FinishImage();
    // Whole structures are compared byte for byte, so any field that differs between the two paths
    // fails, even one no test names.
    EXPECT_EQ(std::memcmp(&inMemory.Record, &fromFile.Record, sizeof fromFile.Record), 0);
    EXPECT_EQ(std::memcmp(inMemory.OptionImage, fromFile.OptionImage, sizeof fromFile.OptionImage),
              0);
    EXPECT_EQ(std::memcmp(&inMemory.Settings, &fromFile.Settings, sizeof fromFile.Settings), 0);
    EXPECT_EQ(std::memcmp(&inMemory.Modes, &fromFile.Modes, sizeof fromFile.Modes), 0);
    EXPECT_EQ(inMemory.RomSize, fromFile.RomSize);
    EXPECT_EQ(inMemory.OptionSize, fromFile.OptionSize);
    EXPECT_EQ(inMemory.ProjectExt, "prj");
    EXPECT_EQ(fromFile.ProjectExt, "prj");
    EXPECT_EQ(inMemory.PmFileVersion, fromFile.PmFileVersion);
    // The case is not a copy of the defaults: the description was read.
    EXPECT_NE(fromFile.Record.FlashSize, 0u);
  }
}

// Only what the description path can name is offered: regular files ending
// in ".dev" exactly, whose title can also name a profile section.
TEST_F(DeviceDescriptionTest, ListsModelFiles) {
  WriteModel("B", "");
  WriteModel("A", "");
  WriteModel("中文", "");
  // The suffix must be ".dev" exactly, so UPPER.DEV, notes.txt and the directory DIR.dev are left
  // out of both lists.
  test::WriteFile(Path("MCU/UPPER.DEV"), "");
  test::WriteFile(Path("MCU/notes.txt"), "");
  std::filesystem::create_directories(Path("MCU/DIR.dev"));
  // Each of these names holds a character that a section header or key could not carry: ], =, [, a
  // control character, or a leading blank.
  for (const char* bad : {"X]Y", "A=B", "[S", "tab\tname", "esc\x1b[2J", " blank"})
    WriteModel(bad, "[Flash]\nSize=0x4000\n");
  std::vector<std::string> refused;
  // Accepted titles come back sorted, with the UTF-8 name after the ASCII ones; refused ones are
  // reported by full file name and sorted too.
  EXPECT_EQ(ListModels(dir_, &refused), (std::vector<std::string>{"A", "B", "中文"}));
  EXPECT_EQ(refused, (std::vector<std::string>{" blank.dev", "A=B.dev", "X]Y.dev", "[S.dev",
                                               "esc\x1b[2J.dev", "tab\tname.dev"}));
  CQZISPDoc doc;
  // A refused name also fails to load, though its file exists.
  EXPECT_FALSE(doc.LoadDeviceDescription("X]Y", true));
}

}  // namespace
}  // namespace qzisp
