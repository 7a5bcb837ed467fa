/*
 * Fills the document's Production settings, SaveConfig and ModelName from the profile's Settings
 * section. The Profile overload reads the profile once and hands the text to the IniText overload.
 * There, each key missing from the section takes its default.
 */
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/image/qzisp_doc.h"
#include "core/protocol/qz_comm.h"

namespace qzisp {

void CQZISPDoc::LoadProductionSettings(const Profile& profile) {
  LoadProductionSettings(profile.Read());
}

void CQZISPDoc::LoadProductionSettings(const IniText& profile) {
  auto get = [&profile](const char* key, std::int32_t def) -> std::int32_t {
    const std::string* v = profile.Find("Settings", key);
    return v ? static_cast<std::int32_t>(ParseIniInt(*v)) : def;
  };
  ProductionSettings& p = Production;
  p.Option = get("OPTION", 1);
  p.Vol = get("VOL", 0);
  p.PowerSupply = get("PowerSupply", 0);
  p.ReDL = get("ReDL", 0);
  p.ReDLTime = get("ReDLTime", 3);
  p.FileStatus = get("FileStatus", 1);
  p.ClearLog = get("ClearLog", 1);
  p.OffOnTime = get("OffOnTime", 100);
  // The value is checked right after parsing, so an out-of-range OffOnTime is reported once and
  // replaced by the default of 100 ms.
  if (!ValidOffOnTime(p.OffOnTime)) {
    prompt().Message(Format("OffOnTime=%d in the profile is outside 0 to %d ms; 100 ms is used.",
                            static_cast<int>(p.OffOnTime), static_cast<int>(kMaxOffOnTimeMs)));
    p.OffOnTime = 100;
  }
  p.Administrator = get("Administrator", 0);
  SaveConfig = get("SaveConfig", 1);
  // The model is the last MCU key that names one.
  for (const auto& section : profile.Sections())
    if (EqualsNoCase(section.name, "Settings"))
      for (const auto& [k, v] : section.entries)
        if (EqualsNoCase(k, "MCU") && !v.empty()) ModelName = v;
}

}  // namespace qzisp
