#pragma once
// The program's bilingual string table: every user-visible text with an id
// has a Chinese and an English form. Lookups follow the language chosen at
// start-up from the profile value "LANGID" (see LangIdFromLocale when the
// profile has none).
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

// The language a profile without a "LANGID" of its own starts in: Chinese
// when the locale in force for messages (LC_ALL, else LC_MESSAGES, else LANG,
// the first one set and not empty) is a Chinese one (zh, zh_CN.UTF-8, ...),
// English for every other locale, C and none included. A station set up in
// English thus never starts with labels its fonts may not draw; once the
// user picks a language it is stored and this default no longer applies.
std::uint16_t LangIdForLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The same for this process's environment.
std::uint16_t LangIdFromLocale();

// Picks one of a literal pair by LangId (2052 gives the Chinese one).
inline const char* ByLang(std::uint32_t langId, const char* zh, const char* en) {
  return langId == kLangChinese ? zh : en;
}

}  // namespace qzisp
