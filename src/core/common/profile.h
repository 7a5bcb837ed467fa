#pragma once
// The application profile: every setting the program remembers between runs.
//
// It is an INI file, $XDG_CONFIG_HOME/TARVELIN/QZ-ISP.ini (~/.config when
// XDG_CONFIG_HOME is unset), or the file QZISP_PROFILE names. Each write is a
// read-modify-write under an exclusive flock on a lock file beside it and
// ends in an atomic rename, so two running instances (or a GUI and a CLI)
// never lose each other's keys and a crash never leaves a torn file.
//
// Thread-safe: workers store configuration while the UI thread writes
// settings.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzisp {

class IniText;

class Profile {
 public:
  // The path in force: QZISP_PROFILE, else the XDG location.
  static std::string DefaultPath();

  explicit Profile(std::string path = DefaultPath());

  const std::string& Path() const { return path_; }

  // The whole profile as one state of the file: one locked read and parse.
  // A reader of several keys takes them from this (LoadProductionSettings,
  // the port sections) instead of reading the file once per key; every
  // lookup below is a Read of its own, so it sees another program's writes.
  // An unreadable or missing profile reads as empty text.
  IniText Read() const;

  // Integer value, read as the INI reader reads integers; def when missing.
  std::int64_t GetInt(const std::string& section, const std::string& key, std::int64_t def) const;
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& def) const;
  // Every key of a section in file order.
  std::vector<std::pair<std::string, std::string>> GetSection(const std::string& section) const;

  // false when the profile cannot be written (directory not creatable, disk
  // full): the setting then lives only in this run. Also false (errno
  // EINVAL, nothing written) for a section name, key or value that
  // IniSectionNameOk, IniKeyOk or IniValueOk refuses.
  [[nodiscard]] bool WriteInt(const std::string& section, const std::string& key,
                              std::int64_t value);
  [[nodiscard]] bool WriteString(const std::string& section, const std::string& key,
                                 const std::string& value);
  [[nodiscard]] bool RemoveKey(const std::string& section, const std::string& key);

  // Several changes in one locked read-modify-write.
  struct Change {
    std::string section, key;
    std::optional<std::string> value;  // nullopt removes the key
  };
  [[nodiscard]] bool Apply(const std::vector<Change>& changes);

  // One locked read-modify-write of the whole profile: edit sees the stored
  // text and changes it; nothing is written when it returns false. false
  // when edit refused or (errno set) the profile could not be locked or
  // written.
  [[nodiscard]] bool Update(const std::function<bool(IniText&)>& edit);

 private:
  std::string path_;
  std::string lockPath_;  // the real file's, so every spelling of the path shares one lock
};

// An integer of a profile already read, by the rule of Profile::GetInt.
std::int64_t ProfileInt(const IniText& profile, std::string_view section, std::string_view key,
                        std::int64_t def);

// What to tell the user when a write of `profile` just failed (errno as the
// write left it): the file and the reason, and that the setting holds for
// this run only.
std::string ProfileWriteFailure(const Profile& profile, std::uint16_t langId);

}  // namespace qzisp
