#pragma once
// The program's bilingual string table: every user-visible text with an id
// has a Chinese and an English form. Lookups follow the language chosen at
// start-up from the profile value "LANGID".
#include <cstdint>
#include <string>

namespace qzisp {

enum class Language { Chinese, English };

inline constexpr std::uint16_t kLangChinese = 2052;  // 0x0804
inline constexpr std::uint16_t kLangEnglish = 1033;  // 0x0409

// Texts built in code pick Chinese for 2052 and English for anything else;
// the string table follows the same rule so the two never disagree.
constexpr Language LanguageFromLangId(std::uint32_t langId) {
  return langId == kLangChinese ? Language::Chinese : Language::English;
}

// The language string-table lookups use. Set once at start-up, before any
// worker thread runs.
void SetStringLanguage(Language lang);
Language StringLanguage();

// Text of id in the current language; empty when the id is unknown.
std::string LoadString(unsigned id);
// Text of id in the given language.
std::string LoadString(unsigned id, Language lang);
bool HasString(unsigned id);

// Picks one of a literal pair by LangId (2052 gives the Chinese one).
inline const char* ByLang(std::uint32_t langId, const char* zh, const char* en) {
  return langId == kLangChinese ? zh : en;
}

}  // namespace qzisp
