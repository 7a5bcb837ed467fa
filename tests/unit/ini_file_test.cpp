#include "core/device/ini_file.h"

#include <gtest/gtest.h>

#include "core/common/ini_text.h"
#include "test_support.h"

namespace qzisp {
namespace {

TEST(ParseIniInt, ReadsLikeTheProfileReader) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"12", 12},
      {"  42  ", 42},
      {"+7", 7},
      {"-1", 0xFFFFFFFFu},
      {"0x3000", 0x3000},
      {"0X1f", 0x1F},
      {"0xFFFF", 0xFFFF},
      {"12abc", 12},
      {"0x12zz", 0x12},
      {"abc", 0},
      {"", 0},
      {"0x", 0},
      {"-0x10", 0xFFFFFFF0u},
      {"4294967296", 0},
      {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIniInt(c.text), c.value) << '"' << c.text << '"';
}

class CIniFileTest : public test::ProgramDirTest {};

TEST_F(CIniFileTest, SectionsAndKeysMatchWithoutCaseFirstWins) {
  test::WriteFile(Path("a.ini"),
                  "; a comment\n"
                  "[ROM]\n"
                  "  Size = 0x4000  \n"
                  "size=99\n"
                  ";Size=7\n"
                  "[rom]\n"
                  "EraseAll=0\n"
                  "[Other]\n"
                  "Name =  hello world \r\n"
                  "Quoted=\"spaced \"\n"
                  "Empty=\n");
  CIniFile ini(Path("a.ini"));
  EXPECT_EQ(ini.GetInt("rom", "SIZE", 5), 0x4000u);
  EXPECT_EQ(ini.GetInt("ROM", "EraseAll", 1), 0u);  // the second [rom] section counts too
  EXPECT_EQ(ini.GetInt("ROM", "Missing", 77), 77u);
  EXPECT_EQ(ini.GetInt("Nowhere", "Size", -1), 0xFFFFFFFFu);
  EXPECT_EQ(ini.GetString("other", "name", "x"), "hello world");
  EXPECT_EQ(ini.GetString("Other", "Quoted", "x"), "spaced ");
  EXPECT_EQ(ini.GetInt("Other", "Empty", 5), 0u);  // present but no digits
  EXPECT_EQ(ini.GetString("Other", "Empty", "x"), "");
  EXPECT_EQ(ini.GetString("Other", "Name", "x", 5), "hello");
}

TEST_F(CIniFileTest, ByteOrderMarksAndEncodings) {
  test::WriteFile(Path("bom.ini"), "\xEF\xBB\xBF[SET]\nExt=prj\n");
  EXPECT_EQ(CIniFile(Path("bom.ini")).GetString("SET", "Ext", "qzf"), "prj");

  // UTF-16 LE with BOM: "[SET]\nExt=中\n"
  std::u16string text = u"[SET]\nExt=\u4E2D\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  test::WriteFile(Path("u16.ini"), bytes);
  EXPECT_EQ(CIniFile(Path("u16.ini")).GetString("SET", "Ext", "qzf"), "\xE4\xB8\xAD");
}

TEST_F(CIniFileTest, MissingFileGivesDefaults) {
  CIniFile ini(Path("nothing.ini"));
  EXPECT_EQ(ini.GetInt("SET", "PmFileVersion", 10), 10u);
  EXPECT_EQ(ini.GetString("SET", "Ext", "qzf"), "qzf");
}

TEST(IniText, SetAndRemoveKeepTheRest) {
  IniText ini = IniText::Parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
  ini.Set("a", "Y", "20");
  ini.Set("C", "w", "4");
  EXPECT_TRUE(ini.Remove("B", "z"));
  EXPECT_FALSE(ini.Remove("B", "z"));
  EXPECT_EQ(ini.Serialize(), "[A]\nx=1\ny=20\n\n[B]\n\n[C]\nw=4\n");
}

}  // namespace
}  // namespace qzisp
