/*
 * Looks up bilingual texts by id in a compile-time table, answering in the language held in an
 * atomic global. It also picks a start-up language id from the locale environment variables.
 */
#include "core/common/string_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>

namespace qzisp {
namespace {

struct Entry {
  unsigned id;
  const char* zh;
  const char* en;
};

constexpr Entry kEntries[] = {
#include "core/common/string_table_data.inc"
};

constexpr bool SortedById() {
  for (size_t i = 1; i < std::size(kEntries); ++i)
    if (kEntries[i - 1].id >= kEntries[i].id) return false;
  return true;
}
// Find's binary search depends on this order, so a duplicate or out-of-order id in the included
// data fails the build.
static_assert(SortedById(), "string table ids must be unique and ascending");

std::atomic<Language> g_language{Language::Chinese};

const Entry* Find(unsigned id) {
  auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), id,
                             [](const Entry& e, unsigned v) { return e.id < v; });
  return it != std::end(kEntries) && it->id == id ? it : nullptr;
}

}  // namespace

std::uint16_t LangIdForLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* locale = "";
  // The first variable that is set and not empty wins, even when it is not Chinese: LC_ALL=C with
  // LANG=zh_CN gives English.
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v && *v) {
      locale = v;
      break;
    }
  }
  // "zh" alone or followed by the territory, codeset or modifier part.
  const bool chinese =
      locale[0] == 'z' && locale[1] == 'h' &&
      (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
  return chinese ? kLangChinese : kLangEnglish;
}

std::uint16_t LangIdFromLocale() {
  return LangIdForLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

void SetStringLanguage(Language lang) {
  g_language.store(lang);
}
Language StringLanguage() {
  return g_language.load();
}

std::string LoadString(unsigned id, Language lang) {
  const Entry* e = Find(id);
  if (!e) return {};
  return lang == Language::Chinese ? e->zh : e->en;
}

std::string LoadString(unsigned id) {
  return LoadString(id, StringLanguage());
}

bool HasString(unsigned id) {
  return Find(id) != nullptr;
}

}  // namespace qzisp
