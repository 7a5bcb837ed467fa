#pragma once
// Read access to an INI file by path: the model descriptions (MCU/*.dev) and
// Dll/set.dll. The file is read once, on the first lookup; a missing or
// unreadable file answers every lookup with its default. Given the file's
// text, it reads that instead (the document's loaders from memory).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/ini_text.h"

namespace qzisp {

class CIniFile {
 public:
  explicit CIniFile(std::string path) : path_(std::move(path)) {}
  // The file's text already read and parsed, in place of the file; it must
  // outlive this reader.
  CIniFile(std::string path, const IniText& text) : path_(std::move(path)), given_(&text) {}
  CIniFile(std::string path, IniText&& text) = delete;  // it would not outlive the reader
  virtual ~CIniFile() = default;

  const std::string& Path() const { return path_; }

  // The 32-bit value as the platform's profile-integer reader yields it;
  // callers truncate it to the width of the field that receives it.
  std::uint32_t GetInt(std::string_view section, std::string_view key, std::int64_t def) const;
  // At most maxLength bytes of the value (the readers' buffers are bounded).
  std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                        size_t maxLength = 1023) const;

 private:
  const IniText& Text() const;

  std::string path_;
  mutable std::optional<IniText> text_;
  const IniText* given_ = nullptr;
};

}  // namespace qzisp
