// The per-model configuration record: one profile section per model, named
// like the model, holding what the forms edit for it.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/device/ini_file.h"
#include "core/image/option_layout.h"
#include "core/image/qzisp_doc.h"

namespace qzisp {
namespace {

// Option bytes of the code options kept in the record, with the defaults a
// never-configured model reads.
struct OptionDefault {
  unsigned offset;
  std::uint32_t def;
};
constexpr OptionDefault kCodeOptions[] = {
    {option::kResetLevel, 0}, {option::kResetPin, 1}, {option::kCrystal, 0},
    {option::kWaitTime, 0},   {option::kBrownOut, 1}, {option::kWatchdog, 0},
};

using OptionKey = option::ProfileKey;

std::uint8_t Low8(std::int64_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint16_t Low16(std::int64_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}

}  // namespace

void CQZISPDoc::LoadProfileConfig(const Profile& profile) {
  // One read of the profile, so the record is taken from one state of it
  // even while another instance writes it.
  LoadProfileConfig(profile.Read());
}

void CQZISPDoc::LoadProfileConfig(const IniText& profile) {
  auto get = [&](std::string_view key, std::int32_t def) -> std::int32_t {
    const std::string* v = profile.Find(ModelName, key);
    return v ? static_cast<std::int32_t>(ParseIniInt(*v)) : def;
  };

  // The serial number and ID, one key per byte.
  for (unsigned i = 0; i < 8; ++i) {
    OptionImage[option::kSerialNumber + i] = Low8(get(OptionKey(option::kSerialNumber + i), 0));
    OptionImage[option::kId + i] = Low8(get(OptionKey(option::kId + i), 0));
  }
  std::memcpy(StoredSerials, OptionImage + option::kSerialNumber, sizeof StoredSerials);
  // A step the project file cannot hold (a profile edited by hand) would be
  // cut to 16 bits on the next save: refuse it here, where it enters.
  auto step = [&](const char* key) {
    const std::int32_t v = get(key, 0);
    if (v >= kMinStep && v <= kMaxStep) return v;
    prompt().Message(Format(ByLang(LangId, "配置 [%s] 中 %s=%d 超出步长范围 %d..%d，改用 0。",
                                   "%2$s=%3$d in profile section [%1$s] is outside the step range "
                                   "%4$d..%5$d; 0 is used instead."),
                            ModelName.c_str(), key, v, kMinStep, kMaxStep));
    return std::int32_t{0};
  };
  SnStep = StoredSnStep = step("SnStep");
  IdStep = StoredIdStep = step("IdStep");
  for (const auto& o : kCodeOptions)
    OptionImage[o.offset] = Low8(get(OptionKey(o.offset), static_cast<std::int32_t>(o.def)));
  MovcSelectionMask = Low16(get("OPTION1_IAP_RD", 8));
  IapSelectionMask = Low16(get("OPTION1_IAP_EW", 8));
  IspVersionSetting = get("ISP_VER", 1);
  ApplyProtection();
}

bool CQZISPDoc::SaveProfileConfig(Profile& profile, bool withSerials) const {
  // One locked rewrite for the whole record: a task stores it after every
  // chip, and a half-written record must never be read back.
  return profile.Apply(ProfileConfigChanges(withSerials));
}

std::vector<Profile::Change> CQZISPDoc::ProfileConfigChanges(bool withSerials) const {
  std::lock_guard lock(mutex);
  std::vector<Profile::Change> changes;
  auto put = [&](std::string_view key, std::int64_t value) {
    changes.push_back({ModelName, std::string(key), std::to_string(value)});
  };
  put("SaveConfig", SaveConfig);
  for (unsigned i = 0; withSerials && i < 8; ++i) {
    put(OptionKey(option::kSerialNumber + i), OptionImage[option::kSerialNumber + i]);
    put(OptionKey(option::kId + i), OptionImage[option::kId + i]);
  }
  if (withSerials) {
    put("SnStep", SnStep);
    put("IdStep", IdStep);
  }
  for (const auto& o : kCodeOptions) put(OptionKey(o.offset), OptionImage[o.offset]);
  put("OPTION1_IAP_RD", MovcSelectionMask);
  put("OPTION1_IAP_EW", IapSelectionMask);
  put("ISP_VER", IspVersionSetting);
  // Opens refuse names the profile cannot hold; should one get here anyway,
  // the record is still stored, without its last file.
  if (IniValueOk(FilePath)) changes.push_back({ModelName, "FileName", FilePath});
  return changes;
}

void CQZISPDoc::ReadDefaultConfig() {
  CIniFile dev(DescriptionPath(ModelName));
  std::memset(OptionImage, 0, option::kSerialAreaSize);
  std::memset(StoredSerials, 0, sizeof StoredSerials);
  SnStep = StoredSnStep = 0;
  IdStep = StoredIdStep = 0;
  for (const auto& o : kCodeOptions)
    OptionImage[o.offset] = Low8(dev.GetInt("OPTION0", Format("0X%02X", o.offset), o.def));
  MovcSelectionMask = Low16(dev.GetInt("OPTION1", "IAP_RD", 0));
  IapSelectionMask = Low16(dev.GetInt("OPTION1", "IAP_EW", 0));
  IspVersionSetting = static_cast<std::int32_t>(dev.GetInt("ISP", "Version", 2));
  ApplyProtection();
}

void CQZISPDoc::LoadDefaultConfig(Profile& profile) {
  ReadDefaultConfig();
  // The model's defaults never reset its serial series: numbers already
  // programmed would be programmed again. The next reservation takes the
  // stored series (0 for a model never programmed).
  SaveProfileConfig(profile, false);
}

bool CQZISPDoc::RestoreDefaultConfig(Profile& profile) {
  std::lock_guard lock(mutex);
  // The series as the document holds it (it follows the series store after
  // every chip): the defaults' zeros never replace it.
  std::uint8_t serials[option::kSerialAreaSize], stored[sizeof StoredSerials], sn[8], id[8];
  std::memcpy(serials, OptionImage + option::kSerialNumber, sizeof serials);
  std::memcpy(stored, StoredSerials, sizeof stored);
  std::memcpy(sn, Record.SnValue, 8);
  std::memcpy(id, Record.IdValue, 8);
  const std::string snText = SnText, idText = IdText;
  const std::int32_t snStep = SnStep, idStep = IdStep, storedSnStep = StoredSnStep,
                     storedIdStep = StoredIdStep;
  ReadDefaultConfig();
  std::memcpy(OptionImage + option::kSerialNumber, serials, sizeof serials);
  std::memcpy(StoredSerials, stored, sizeof stored);
  std::memcpy(Record.SnValue, sn, 8);
  std::memcpy(Record.IdValue, id, 8);
  SnText = snText;
  IdText = idText;
  SnStep = snStep;
  IdStep = idStep;
  StoredSnStep = storedSnStep;
  StoredIdStep = storedIdStep;
  return SaveProfileConfig(profile, false);
}

}  // namespace qzisp
