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
  // The same value without a copy; null when missing. Valid until the text
  // is changed.
  const std::string* Find(std::string_view section, std::string_view key) const;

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
  // Where a key's first occurrence is: its section (+ 1; 0 is a free slot,
  // so a new table is all zero bytes) and its place there.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t section1;
    std::uint32_t entry;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // Keys are found by a hash of their section's name and their own as they
  // compare, then compared: a description's load asks a hundred-odd keys of
  // a text of some dozen sections, and a scan compared every section's name
  // each time. Kept beside sections_ by every change.
  std::uint32_t FindSection(std::string_view name, std::uint32_t from) const;
  const Slot* FindSlot(std::string_view section, std::string_view key, std::uint32_t hash) const;
  // Indexes key `entry` of `section`, whose name hashes to sectionHash.
  void Index(std::uint32_t section, std::uint32_t entry, std::uint32_t sectionHash);
  void Reindex();

  std::vector<Section> sections_;
  std::vector<Slot> slots_;  // open addressing, a power of 2 long
  std::size_t keys_ = 0;     // slots in use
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
