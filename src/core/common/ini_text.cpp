#include "core/common/ini_text.h"

#include <array>

#include "core/common/text_encoding.h"

namespace qzisp {
namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

}  // namespace

namespace {

// ASCII letters to lower case, every other byte as it is. A table, not two
// range tests per character: a lookup compares every name of the text.
constexpr std::array<char, 256> MakeLowerTable() {
  std::array<char, 256> t{};
  for (unsigned c = 0; c < 256; ++c)
    t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return t;
}

constexpr auto kLower = MakeLowerTable();

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* lower = kLower.data();
  for (size_t i = 0; i < a.size(); ++i)
    if (lower[static_cast<unsigned char>(a[i])] != lower[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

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
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = Trim(bytes.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      std::string_view name = Trim(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      ini.sections_.push_back(Section{std::string(name), {}});
      current = &ini.sections_.back();
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos || !current) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key.empty()) continue;
    // Room for a section's usual few keys at once, not one reallocation at
    // the first, second, fourth and eighth.
    if (current->entries.empty()) current->entries.reserve(8);
    current->entries.emplace_back(key, value);
  }
  return ini;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  // The lengths first, here: most names differ in length, and a lookup
  // compares every section's name and every key of the matching sections.
  for (const auto& s : sections_) {
    if (s.name.size() != section.size() || !EqualsNoCase(s.name, section)) continue;
    for (const auto& [k, v] : s.entries)
      if (k.size() == key.size() && EqualsNoCase(k, key)) return v;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> IniText::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : sections_)
    if (EqualsNoCase(s.name, section)) out.insert(out.end(), s.entries.begin(), s.entries.end());
  return out;
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* target = nullptr;
  for (auto& s : sections_) {
    if (!EqualsNoCase(s.name, section)) continue;
    if (!target) target = &s;
    for (auto& [k, v] : s.entries) {
      if (EqualsNoCase(k, key)) {
        v = value;
        return;
      }
    }
  }
  if (!target) {
    sections_.push_back(Section{std::string(section), {}});
    target = &sections_.back();
  }
  target->entries.emplace_back(std::string(key), std::string(value));
}

bool IniText::Remove(std::string_view section, std::string_view key) {
  bool removed = false;
  for (auto& s : sections_) {
    if (!EqualsNoCase(s.name, section)) continue;
    std::erase_if(s.entries, [&](const auto& kv) {
      bool hit = EqualsNoCase(kv.first, key);
      removed |= hit;
      return hit;
    });
  }
  return removed;
}

std::string IniText::Serialize() const {
  // Appended in place into a string of the final size: no temporary per line.
  std::size_t size = 0;
  for (const auto& s : sections_) {
    size += s.name.size() + 4;
    for (const auto& [k, v] : s.entries) size += k.size() + v.size() + 4;
  }
  std::string out;
  out.reserve(size);
  for (const auto& s : sections_) {
    if (!out.empty()) out += '\n';
    out += '[';
    out += s.name;
    out += "]\n";
    for (const auto& [k, v] : s.entries) {
      const bool quote =
          !v.empty() &&
          (Trim(v).size() != v.size() ||
           (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()));
      out += k;
      out += '=';
      if (quote) out += '"';
      out += v;
      if (quote) out += '"';
      out += '\n';
    }
  }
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
