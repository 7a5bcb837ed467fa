/*
 * Serves CIniFile lookups from parsed text: a given IniText is used directly; otherwise the file
 * is read and parsed on the first lookup and cached in text_.
 */
#include "core/device/ini_file.h"

#include "core/common/file_io.h"

namespace qzisp {

const IniText& CIniFile::Text() const {
  if (given_) return *given_;
  if (!text_) {
    std::string bytes;
    // A failed read caches empty text, so every later lookup returns its default without trying
    // the file again.
    text_ = ReadWholeFile(path_, bytes, 4u << 20) ? IniText::Parse(bytes) : IniText{};
  }
  return *text_;
}

std::uint32_t CIniFile::GetInt(std::string_view section, std::string_view key,
                               std::int64_t def) const {
  const std::string* v = Text().Find(section, key);
  // def is cut to 32 bits, so a def of -1 comes back as 0xFFFFFFFF.
  if (!v) return static_cast<std::uint32_t>(def);
  return ParseIniInt(*v);
}

std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view def, size_t maxLength) const {
  const std::string* v = Text().Find(section, key);
  const std::string_view s = v ? std::string_view(*v) : def;
  return std::string(s.substr(0, maxLength));
}

}  // namespace qzisp
