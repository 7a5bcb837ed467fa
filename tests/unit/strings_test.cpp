#include <gtest/gtest.h>

#include "core/common/format.h"
#include "core/common/string_table.h"
#include "core/common/text_encoding.h"

namespace qzisp {
namespace {

TEST(StringTable, MessagesInBothLanguages) {
  struct Case {
    unsigned id;
    const char* zh;
    const char* en;
  } cases[] = {
      {63, "读取bin文件失败", "Failed to read bin file"},
      {64, "打开文件失败", "fail to open file"},
      {65, "校验失败：", "Verification failed:"},
      {57345, "就绪", "ready"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadString(c.id, Language::Chinese), c.zh) << c.id;
    EXPECT_EQ(LoadString(c.id, Language::English), c.en) << c.id;
  }
  EXPECT_FALSE(HasString(1));
  EXPECT_EQ(LoadString(1, Language::English), "");
}

TEST(StringTable, CodeTooLargeFormatsAsWritten) {
  EXPECT_EQ(FormatText(LoadString(71, Language::Chinese).c_str(), 0x3001u),
            "代码文件大小为0x3001,超过芯片实际ROM大小!");
  // The English text's own placeholder is "% 04x" (the blank flag means
  // nothing for an unsigned conversion), shown as the program always showed it.
  EXPECT_EQ(FormatText(LoadString(71, Language::English).c_str(), 0x3001u),
            "The code file size is 0 x3001, which is larger than the actual ROM size of the chip!");
}

TEST(StringTable, LanguageFollowsLangId) {
  EXPECT_EQ(LanguageFromLangId(2052), Language::Chinese);
  EXPECT_EQ(LanguageFromLangId(1033), Language::English);
  EXPECT_EQ(LanguageFromLangId(1031), Language::English);
  SetStringLanguage(Language::English);
  EXPECT_EQ(LoadString(63), "Failed to read bin file");
  SetStringLanguage(Language::Chinese);
  EXPECT_EQ(LoadString(63), "读取bin文件失败");
}

// Without a LANGID in the profile the language comes from the locale for
// messages, looked up as the C library does: the first of LC_ALL,
// LC_MESSAGES, LANG that is set and not empty.
TEST(StringTable, FirstStartLanguageFollowsTheLocale) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::uint16_t want;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", kLangChinese},
      {nullptr, nullptr, "zh_TW.Big5", kLangChinese},
      {nullptr, nullptr, "zh", kLangChinese},
      {nullptr, nullptr, "zh.UTF-8", kLangChinese},
      {nullptr, nullptr, "zh@pinyin", kLangChinese},
      {nullptr, nullptr, "en_US.UTF-8", kLangEnglish},
      {nullptr, nullptr, "de_DE.UTF-8", kLangEnglish},
      {nullptr, nullptr, "C.UTF-8", kLangEnglish},
      {nullptr, nullptr, "POSIX", kLangEnglish},
      {nullptr, nullptr, nullptr, kLangEnglish},  // no locale at all
      {nullptr, nullptr, "", kLangEnglish},
      {nullptr, nullptr, "zhx_YY", kLangEnglish},  // not Chinese, only alike
      {nullptr, nullptr, "z", kLangEnglish},
      // The precedence: LC_ALL over LC_MESSAGES over LANG; empty ones skipped.
      {"en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", kLangEnglish},
      {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", kLangChinese},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", kLangChinese},
      {"", "", "zh_SG.UTF-8", kLangChinese},
      {"", "en_US.UTF-8", "zh_CN.UTF-8", kLangEnglish},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LangIdForLocale(c.lcAll, c.lcMessages, c.lang), c.want)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(TextEncoding, GbkRoundTrip) {
  const std::string utf8 = "客户信息 QZ52";
  const std::string gbk = Utf8ToGbk(utf8);
  EXPECT_EQ(gbk, "\xBF\xCD\xBB\xA7\xD0\xC5\xCF\xA2 QZ52");
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                      "b"),
            "a?b");  // not in GBK
  EXPECT_EQ(GbkToUtf8("a\xFF"), "a\xEF\xBF\xBD");
  // ASCII is the same bytes in both (a text of ASCII alone is not converted).
  std::string ascii;
  for (char c = 1; c < 0x7F; ++c) ascii += c;
  EXPECT_EQ(Utf8ToGbk(ascii), ascii);
  EXPECT_EQ(GbkToUtf8(ascii), ascii);
}

}  // namespace
}  // namespace qzisp
