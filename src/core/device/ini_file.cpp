#include "core/device/ini_file.h"

#include "core/common/file_io.h"

namespace qzisp {

const IniText& CIniFile::Text() const {
  if (given_) return *given_;
  if (!text_) {
    std::string bytes;
    text_ = ReadWholeFile(path_, bytes, 4u << 20) ? IniText::Parse(bytes) : IniText{};
  }
  return *text_;
}

std::uint32_t CIniFile::GetInt(const std::string& section, const std::string& key,
                               std::int64_t def) const {
  auto v = Text().Get(section, key);
  if (!v) return static_cast<std::uint32_t>(def);
  return ParseIniInt(*v);
}

std::string CIniFile::GetString(const std::string& section, const std::string& key,
                                const std::string& def, size_t maxLength) const {
  auto v = Text().Get(section, key);
  std::string s = v ? *v : def;
  if (s.size() > maxLength) s.resize(maxLength);
  return s;
}

}  // namespace qzisp
