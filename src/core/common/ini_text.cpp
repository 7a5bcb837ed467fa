#include "core/common/ini_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "core/common/no_fuzz_coverage.h"
#include "core/common/text_encoding.h"

namespace qzisp {
namespace {

// The blanks a reader trims around names and values.
constexpr std::array<bool, 256> MakeBlankTable() {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(" \t\r\n\f\v")) t[c] = true;
  return t;
}

constexpr auto kBlank = MakeBlankTable();

bool IsBlank(char c) {
  return kBlank.data()[static_cast<unsigned char>(c)];
}

// The mechanical loops of the reader (blanks, a character's place, the
// index below) are left out of the fuzzers' coverage: their comparisons
// steer nothing the fuzzer could follow, and their reports were most of a
// parse. The choices the reader makes on what it found stay covered.
QZISP_NO_FUZZ_COVERAGE std::string_view Trim(const char* b, const char* e) {
  while (b < e && IsBlank(*b)) ++b;
  while (e > b && IsBlank(e[-1])) --e;
  return std::string_view(b, static_cast<std::size_t>(e - b));
}

std::string_view Trim(std::string_view s) {
  return Trim(s.data(), s.data() + s.size());
}

// The first c in [b, e), or null.
const char* FindChar(const char* b, const char* e, char c) {
  if (b == e) return nullptr;
  return static_cast<const char*>(std::memchr(b, c, static_cast<std::size_t>(e - b)));
}

// ASCII letters to lower case, every other byte as it is.
constexpr std::array<char, 256> MakeLowerTable() {
  std::array<char, 256> t{};
  for (unsigned c = 0; c < 256; ++c)
    t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return t;
}

constexpr auto kLower = MakeLowerTable();

std::uint8_t Lower(char c) {
  return static_cast<std::uint8_t>(kLower.data()[static_cast<unsigned char>(c)]);
}

// The same for eight bytes at once: 0x20 added to each byte 'A'..'Z' (a
// byte of 0x80 or more is left as it is, whatever its low 7 bits).
constexpr std::uint64_t kOnes = 0x0101010101010101u;

constexpr std::uint64_t LowerWord(std::uint64_t w) {
  const std::uint64_t low7 = w & (0x7F * kOnes);
  const std::uint64_t fromA = low7 + (0x80 - 'A') * kOnes;  // top bit: at least 'A'
  const std::uint64_t pastZ = low7 + (0x7F - 'Z') * kOnes;  // top bit: beyond 'Z'
  const std::uint64_t upper = (fromA ^ pastZ) & ~w & (0x80 * kOnes);
  return w | (upper >> 2);
}

// 'A' and 'Z' lowered; '@', '[', 'a', 'z' kept, and 0xC1 and 0xDB ('A' and
// '[' with the top bit set) too.
static_assert(LowerWord(0x5A41405B7A61C1DBu) == 0x7A61405B7A61C1DBu);

std::uint64_t LoadWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

// Eight bytes at a time, outside the fuzzers' coverage: each lookup of the
// index ends in one or two of these on names that match, and per-byte
// comparison reports would give the fuzzer nothing to follow there.
QZISP_NO_FUZZ_COVERAGE bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (LowerWord(LoadWord(a.data() + i)) != LowerWord(LoadWord(b.data() + i))) return false;
  for (; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

namespace {

// A hash of the name as it compares (ASCII letters in lower case), so names
// that compare equal hash equal; a word at a time, mixed as FNV-1a does a
// byte, then finished with MurmurHash3's mix so the low bits (the slot)
// depend on every byte.
constexpr std::uint64_t kHashSeed = 0xCBF29CE484222325u;
constexpr std::uint64_t kHashPrime = 0x100000001B3u;

QZISP_NO_FUZZ_COVERAGE std::uint64_t FoldHash(std::string_view name, std::uint64_t h) {
  const std::size_t n = name.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    h = (h ^ LowerWord(LoadWord(name.data() + i))) * kHashPrime;
    h ^= h >> 29;
  }
  std::uint64_t tail = n;  // the length too: "a" and "a\0" differ
  for (unsigned shift = 8; i < n; ++i, shift += 8) tail ^= std::uint64_t{Lower(name[i])} << shift;
  h = (h ^ tail) * kHashPrime;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  return h;
}

std::uint32_t SectionHash(std::string_view section) {
  return static_cast<std::uint32_t>(FoldHash(section, kHashSeed));
}

// A key's hash goes on from its section's, so one table holds the keys of
// every section.
std::uint32_t KeyHash(std::uint32_t sectionHash, std::string_view key) {
  return static_cast<std::uint32_t>(FoldHash(key, kHashSeed ^ sectionHash));
}

}  // namespace

IniText IniText::Parse(std::string_view bytes) {
  std::string converted;
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    converted = Utf16ToUtf8(bytes);
    bytes = converted;
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  }

  IniText ini;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // Room for every section at once: each '[' may open one.
  std::size_t brackets = 0;
  for (const char* at = p; (at = FindChar(at, end, '[')) != nullptr; ++at) ++brackets;
  ini.sections_.reserve(brackets);
  Section* current = nullptr;
  while (p < end) {
    const char* newline = FindChar(p, end, '\n');
    const char* lineEnd = newline ? newline : end;
    const std::string_view line = Trim(p, lineEnd);
    p = newline ? newline + 1 : end;
    if (line.empty() || line[0] == ';') continue;
    const char* b = line.data();
    const char* e = b + line.size();
    if (line[0] == '[') {
      const char* close = FindChar(b, e, ']');
      ini.sections_.push_back(Section{std::string(Trim(b + 1, close ? close : e)), {}});
      current = &ini.sections_.back();
      continue;
    }
    const char* eq = FindChar(b, e, '=');
    if (!eq || !current) continue;
    const std::string_view key = Trim(b, eq);
    std::string_view value = Trim(eq + 1, e);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key.empty()) continue;
    // Room for a section's usual few keys at once, not one reallocation at
    // the first, second, fourth and eighth.
    if (current->entries.empty()) current->entries.reserve(8);
    current->entries.emplace_back(std::piecewise_construct,
                                  std::forward_as_tuple(key.data(), key.size()),
                                  std::forward_as_tuple(value.data(), value.size()));
  }
  ini.Reindex();
  return ini;
}

// The index's loops below work on the vectors' data directly: a function
// left out of coverage does not take the covered library functions inline,
// and a call per element would cost more than it saves.
QZISP_NO_FUZZ_COVERAGE void IniText::Reindex() {
  const std::size_t count = sections_.size();
  const Section* sections = sections_.data();
  std::size_t keys = 0;
  for (std::size_t i = 0; i < count; ++i) keys += sections[i].entries.size();
  // At most half full, so a probe ends soon at a free slot.
  std::size_t size = 16;
  while (size < 2 * keys) size *= 2;
  slots_.clear();
  slots_.resize(size);  // all free: zero bytes
  Slot* slots = slots_.data();
  const std::size_t mask = size - 1;
  keys_ = 0;
  // Index's work for every key, without a call per key: the parse's
  // texts are indexed here.
  for (std::uint32_t si = 0; si < count; ++si) {
    const std::size_t n = sections[si].entries.size();
    if (n == 0) continue;
    const std::string_view name = sections[si].name;
    const std::pair<std::string, std::string>* entries = sections[si].entries.data();
    const std::uint32_t sectionHash = SectionHash(name);
    for (std::uint32_t ei = 0; ei < n; ++ei) {
      const std::string_view key = entries[ei].first;
      const std::uint32_t hash = KeyHash(sectionHash, key);
      std::size_t i = hash & mask;
      bool earlier = false;  // the first occurrence is the one read
      for (; slots[i].section1 != 0; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (slot.hash != hash) continue;
        const Section& s = sections[slot.section1 - 1];
        if (EqualsNoCase(s.entries.data()[slot.entry].first, key) && EqualsNoCase(s.name, name)) {
          earlier = true;
          break;
        }
      }
      if (earlier) continue;
      slots[i] = Slot{hash, si + 1, ei};
      ++keys_;
    }
  }
}

std::uint32_t IniText::FindSection(std::string_view name, std::uint32_t from) const {
  for (std::uint32_t i = from; i < sections_.size(); ++i)
    if (EqualsNoCase(sections_[i].name, name)) return i;
  return kNone;
}

QZISP_NO_FUZZ_COVERAGE const IniText::Slot* IniText::FindSlot(std::string_view section,
                                                              std::string_view key,
                                                              std::uint32_t hash) const {
  const std::size_t size = slots_.size();
  if (size == 0) return nullptr;
  const Slot* slots = slots_.data();
  const std::size_t mask = size - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.section1 == 0) return nullptr;
    if (slot.hash != hash) continue;
    const Section& s = sections_.data()[slot.section1 - 1];
    if (EqualsNoCase(s.entries.data()[slot.entry].first, key) && EqualsNoCase(s.name, section))
      return &slot;
  }
}

QZISP_NO_FUZZ_COVERAGE void IniText::Index(std::uint32_t section, std::uint32_t entry,
                                           std::uint32_t sectionHash) {
  const Section& s = sections_.data()[section];
  const std::string& key = s.entries.data()[entry].first;
  const std::uint32_t hash = KeyHash(sectionHash, key);
  // The first occurrence is the one read: a later one is not indexed.
  if (FindSlot(s.name, key, hash)) return;
  // The first free slot from the hash's own on.
  auto place = [](std::vector<Slot>& table, const Slot& slot) {
    Slot* slots = table.data();
    const std::size_t mask = table.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots[i].section1 != 0) i = (i + 1) & mask;
    slots[i] = slot;
  };
  if (2 * (keys_ + 1) > slots_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.section1 != 0) place(slots_, slot);
  }
  place(slots_, Slot{hash, section + 1, entry});
  ++keys_;
}

const std::string* IniText::Find(std::string_view section, std::string_view key) const {
  const Slot* slot = FindSlot(section, key, KeyHash(SectionHash(section), key));
  return slot ? &sections_[slot->section1 - 1].entries[slot->entry].second : nullptr;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  if (const std::string* v = Find(section, key)) return *v;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> IniText::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::uint32_t i = FindSection(section, 0); i != kNone; i = FindSection(section, i + 1))
    out.insert(out.end(), sections_[i].entries.begin(), sections_[i].entries.end());
  return out;
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  const std::uint32_t sectionHash = SectionHash(section);
  // The first occurrence is replaced; a new key goes to the first section
  // of that name, where it is then the first occurrence too.
  if (const Slot* slot = FindSlot(section, key, KeyHash(sectionHash, key))) {
    sections_[slot->section1 - 1].entries[slot->entry].second = value;
    return;
  }
  std::uint32_t target = FindSection(section, 0);
  if (target == kNone) {
    sections_.push_back(Section{std::string(section), {}});
    target = static_cast<std::uint32_t>(sections_.size() - 1);
  }
  auto& entries = sections_[target].entries;
  entries.emplace_back(std::string(key), std::string(value));
  Index(target, static_cast<std::uint32_t>(entries.size() - 1), sectionHash);
}

bool IniText::Remove(std::string_view section, std::string_view key) {
  bool removed = false;
  for (std::uint32_t i = FindSection(section, 0); i != kNone; i = FindSection(section, i + 1)) {
    std::erase_if(sections_[i].entries, [&](const auto& kv) {
      bool hit = EqualsNoCase(kv.first, key);
      removed |= hit;
      return hit;
    });
  }
  // Later keys moved up: their places are indexed anew.
  if (removed) Reindex();
  return removed;
}

std::string IniText::Serialize() const {
  // Written in place into a string of the largest size it can take (every
  // value quoted), then cut to what was written: no temporary per line.
  std::size_t size = 0;
  for (const auto& s : sections_) {
    size += s.name.size() + 4;
    for (const auto& [k, v] : s.entries) size += k.size() + v.size() + 4;
  }
  std::string out(size, '\0');
  char* const begin = out.data();
  char* p = begin;
  auto put = [&p](std::string_view text) {
    if (text.empty()) return;
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  for (const auto& s : sections_) {
    if (p != begin) *p++ = '\n';
    *p++ = '[';
    put(s.name);
    *p++ = ']';
    *p++ = '\n';
    for (const auto& [k, v] : s.entries) {
      const bool quote =
          !v.empty() &&
          (Trim(v).size() != v.size() ||
           (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()));
      put(k);
      *p++ = '=';
      if (quote) *p++ = '"';
      put(v);
      if (quote) *p++ = '"';
      *p++ = '\n';
    }
  }
  out.resize(static_cast<std::size_t>(p - begin));
  return out;
}

namespace {

bool HasControl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool NameOk(std::string_view name) {
  return !name.empty() && !HasControl(name) && Trim(name).size() == name.size() &&
         name.front() != '[' && name.front() != ';';
}

}  // namespace

bool IniSectionNameOk(std::string_view name) {
  return NameOk(name) && name.find(']') == std::string_view::npos;
}

bool IniKeyOk(std::string_view key) {
  return NameOk(key) && key.find('=') == std::string_view::npos;
}

bool IniValueOk(std::string_view value) {
  // A tab inside a value is harmless; line breaks and NUL are not.
  for (char c : value)
    if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) return false;
  return true;
}

std::uint32_t ParseIniInt(std::string_view text) {
  text = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    for (i += 2; i < text.size(); ++i) {
      char c = text[i];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        break;
      value = value * 16u + d;
    }
  } else {
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      value = value * 10u + static_cast<unsigned>(text[i] - '0');
  }
  return negative ? 0u - value : value;
}

}  // namespace qzisp
