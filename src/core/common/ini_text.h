#pragma once
// The INI text form shared by the model descriptions, Dll/set.dll and the
// application profile.
//
// Reading follows the rules the program's data files were written for:
// section and key names match without regard to (ASCII) case, the first
// occurrence wins, lines starting with ';' are comments, blanks around names
// and values are trimmed, and the text may be UTF-8 (with or without BOM) or
// UTF-16 with a BOM. Integers take an optional sign and decimal digits, or
// hexadecimal digits after 0x/0X; parsing stops at the first character that
// does not fit and no digits give 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzisp {

class IniText {
 public:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;

    bool operator==(const Section&) const = default;
  };

  // Parses any bytes; never fails (unrecognised lines are skipped).
  static IniText Parse(std::string_view bytes);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Every key of every section with this name, in file order.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // Sets a key, replacing the first occurrence or appending to the section
  // (the section is appended when missing).
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every occurrence of the key in sections of that name.
  bool Remove(std::string_view section, std::string_view key);

  // Values that the reader would trim or unquote (blanks at either end, a
  // pair of quotes around them) are written inside one more pair of quotes,
  // so they read back as they were.
  std::string Serialize() const;
  const std::vector<Section>& Sections() const { return sections_; }

 private:
  std::vector<Section> sections_;
};

// The integer reading rule above. The result wraps like a 32-bit register.
std::uint32_t ParseIniInt(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);

// Whether a text can be written as a section name, a key or a value without
// changing the structure of the file: no line break or other control
// character (a value would end there and the rest become lines of their own,
// "[Settings]" among them), no ']' in a section name (it would end the
// name), no '=' in a key, no name that starts with '[' or ';' or that the
// reader would trim.
bool IniSectionNameOk(std::string_view name);
bool IniKeyOk(std::string_view key);
bool IniValueOk(std::string_view value);

}  // namespace qzisp
