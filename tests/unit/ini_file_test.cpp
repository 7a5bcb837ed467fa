#include "core/device/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The reading rules, written out plainly: ASCII letters match either case,
// every other byte only itself; the first section of the name that holds
// the key, and its first occurrence there, is what a lookup reads.
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::optional<std::string> ScanFor(const IniText& ini, std::string_view section,
                                   std::string_view key) {
  for (const auto& s : ini.Sections())
    if (SameName(s.name, section))
      for (const auto& [k, v] : s.entries)
        if (SameName(k, key)) return v;
  return std::nullopt;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(IniText, NamesMatchIgnoringAsciiCaseOnly) {
  // Nine bytes: compared eight at a time and one by one.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const std::string x(9, static_cast<char>(a)), y(9, static_cast<char>(b));
      ASSERT_EQ(EqualsNoCase(x, y), AsciiLower(x[0]) == AsciiLower(y[0])) << a << " " << b;
      ASSERT_EQ(EqualsNoCase(x.substr(0, 8) + "q", y.substr(0, 8) + "Q"),
                AsciiLower(x[0]) == AsciiLower(y[0]))
          << a << " " << b;
    }
}

// Lookups agree with the plain scan for every name in the text, spelled as
// written, in upper and in lower case, and for names it lacks, after each
// of a series of edits (replacing, appending to a section and to the text,
// removing, a table grown past its first size).
TEST(IniText, LookupsReadAsTheRulesSayAfterEveryEdit) {
  IniText ini = IniText::Parse(
      "[General]\nMcuSeries=1\nmcuseries=2\n"
      "[PM51OperataInfoInEEProm]\nFUN_EEPROM_EN_FLAG=3\nPowerDownTime=4\n"
      "[general]\nMcuSeries=5\nExtra=6\n"
      "[\xC3\x89t\xC3\xA9]\nCl\xC3\xA9=7\n"  // UTF-8 letters match only as written
      "[\xC3\xA9t\xC3\xA9]\nCl\xC3\x89=8\n"
      "[]\n=skipped\nx=9\n"
      "[IND_SFRADDR0]\nIND_SFRADDR0[1]=10\nIND_SFRADDR0[10]=11\nIND_SFRADDR0[1]=12\n"
      "[Empty]\n");
  std::vector<std::pair<std::string, std::string>> asked = {{"General", "Missing"},
                                                            {"Nowhere", "McuSeries"},
                                                            {"IND_SFRADDR", "IND_SFRADDR0[1"},
                                                            {"Gener", "McuSeries"},
                                                            {"", "y"}};
  auto check = [&](const char* step) {
    std::vector<std::pair<std::string, std::string>> names = asked;
    for (const auto& s : ini.Sections())
      for (const auto& [k, v] : s.entries) names.emplace_back(s.name, k);
    for (const auto& [section, key] : names)
      for (const auto& [s, k] : {std::pair{section, key}, std::pair{Upper(section), Upper(key)},
                                 std::pair{Upper(section), key}}) {
        EXPECT_EQ(ini.Get(s, k), ScanFor(ini, s, k)) << step << ": [" << s << "] " << k;
        const std::string* found = ini.Find(s, k);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, ScanFor(ini, s, k))
            << step << ": [" << s << "] " << k;
      }
  };
  check("parsed");
  ini.Set("GENERAL", "mcuSERIES", "50");  // the first occurrence, in the first [General]
  ini.Set("general", "Extra", "60");      // the only one, in the second
  ini.Set("general", "New", "61");        // appended to the first [General]
  ini.Set("Added", "Key", "62");
  asked.emplace_back("Added", "key2");
  check("set");
  EXPECT_EQ(ini.Get("General", "McuSeries"), "50");
  EXPECT_TRUE(ini.Remove("GENERAL", "mcuseries"));  // both keys of the first, the one of the second
  EXPECT_EQ(ini.Get("General", "McuSeries"), std::nullopt);
  EXPECT_TRUE(ini.Remove("PM51OperataInfoInEEProm", "FUN_EEPROM_EN_FLAG"));
  check("removed");
  for (int i = 0; i < 200; ++i)
    ini.Set(i % 2 ? "Grown" : "grown" + std::to_string(i % 7), "Key" + std::to_string(i),
            std::to_string(i));
  ini.Set("general", "McuSeries", "70");
  check("grown");
  EXPECT_EQ(ini.Get("GROWN", "key199"), "199");
  EXPECT_EQ(ini.Get("General", "MCUSERIES"), "70");
  // Written back and read again, the text reads the same.
  const IniText again = IniText::Parse(ini.Serialize());
  EXPECT_EQ(again.Sections(), ini.Sections());
  for (const auto& s : ini.Sections())
    for (const auto& [k, v] : s.entries) EXPECT_EQ(again.Get(s.name, k), ini.Get(s.name, k));
}

}  // namespace
}  // namespace qzisp
