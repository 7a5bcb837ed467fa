/*
 * Maps a model name to its description file under MCU/, reads a description's ROM, ISP, baud-rate
 * and option-byte keys into a ModelSettings, lists the descriptions found on disk, and checks one
 * description's flash and ROM sizes before it is used. ResolveModelAlias runs before a path is
 * built, so QZ52K710 shares the QZ52R710T4 description. ValidModelName is the common gate:
 * ListModels moves names that fail it into refused, and DescriptionProblem reports them without
 * opening any file.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/string_table.h"
#include "core/device/device_record.h"
#include "core/device/ini_file.h"

namespace qzisp {
namespace {

// The last 4 KiB of the flash hold the boot code.
constexpr std::uint32_t kBootAreaSize = 0x1000;

}  // namespace

// Only the exact name QZ52K710 is mapped; any other name, including one that differs only in case,
// is returned unchanged.
std::string ResolveModelAlias(const std::string& model) {
  return model == "QZ52K710" ? std::string("QZ52R710T4") : model;
}

// programDir is joined as it stands, so it must end in a separator; e.g. "bin/" and QZ52K710 give
// "bin/MCU/QZ52R710T4.dev".
std::string ModelDescriptionPath(const std::string& programDir, const std::string& model) {
  return programDir + "MCU/" + ResolveModelAlias(model) + ".dev";
}

ModelSettings ReadModelSettings(const std::string& devPath) {
  return ReadModelSettings(CIniFile(devPath));
}

// Absent keys take the defaults written beside them. RomSize is clamped to kCodeImageSize, so a
// description that asks for more than the image holds is read as the full image.
ModelSettings ReadModelSettings(const CIniFile& ini) {
  ModelSettings m;
  m.RomSize = ini.GetInt("ROM", "Size", 0x3000);
  if (m.RomSize > kCodeImageSize) m.RomSize = kCodeImageSize;
  m.EraseAll = ini.GetInt("ROM", "EraseAll", 1);
  m.Series = ini.GetInt("MCU", "Series", 0xA00);
  m.Id = ini.GetInt("MCU", "ID", 3);
  m.V01Enable = ini.GetInt("ISP", "V01_EN", 1);
  m.V02Enable = ini.GetInt("ISP", "V02_EN", 1);
  m.IspVersion = ini.GetInt("ISP", "Version", 2);
  m.BaudRate = ini.GetInt("BaudRate", "Value", 250000);
  m.IapRdEnable = ini.GetInt("OPTION1", "IAP_RD_EN", 0);
  m.IapEwEnable = ini.GetInt("OPTION1", "IAP_EW_EN", 0);
  m.IapRd = ini.GetInt("OPTION1", "IAP_RD", 0);
  m.IapEw = ini.GetInt("OPTION1", "IAP_EW", 0);
  m.Opt30En = ini.GetInt("OPTION0", "0X30_EN", 1);
  m.Opt31En = ini.GetInt("OPTION0", "0X31_EN", 1);
  m.Opt32En = ini.GetInt("OPTION0", "0X32_EN", 1);
  m.Opt39En = ini.GetInt("OPTION0", "0X39_EN", 1);
  m.Opt3AEn = ini.GetInt("OPTION0", "0X3A_EN", 1);
  m.Opt391En = ini.GetInt("OPTION0", "0X391_EN", 1);
  m.Opt392En = ini.GetInt("OPTION0", "0X392_EN", 1);
  m.Opt380En = ini.GetInt("OPTION0", "0X380_EN", 1);
  m.Opt30 = ini.GetInt("OPTION0", "0X30", 0);
  m.Opt31 = ini.GetInt("OPTION0", "0X31", 1);
  m.Opt32 = ini.GetInt("OPTION0", "0X32", 0);
  m.Opt38 = ini.GetInt("OPTION0", "0X38", 0);
  m.Opt39 = ini.GetInt("OPTION0", "0X39", 1);
  m.Opt3A = ini.GetInt("OPTION0", "0X3A", 0);
  return m;
}

// Rejects names that would break an INI section header, or reach outside the MCU directory through
// a separator, "." or "..". IniSectionNameOk supplies the rest of the test.
bool ValidModelName(const std::string& model) {
  return IniSectionNameOk(model) && model.find('[') == std::string::npos &&
         model.find('=') == std::string::npos && model.find('/') == std::string::npos &&
         model.find('\\') == std::string::npos && model != "." && model != "..";
}

// Returns an empty list when the MCU directory cannot be opened. Both lists are sorted so their
// order does not depend on readdir. When refused is given, it receives the full file names (with
// ".dev") of the invalid models.
std::vector<std::string> ListModels(const std::string& programDir,
                                    std::vector<std::string>* refused) {
  std::vector<std::string> models;
  std::string dir = programDir + "MCU";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return models;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only what the description path can name: "<model>.dev", a regular file.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".dev") != 0) continue;
    struct stat st {};
    // fstatat relative to the open directory, with flag 0, follows symbolic links, so a link to a
    // regular file is listed; an entry whose stat fails is skipped.
    if (::fstatat(::dirfd(d), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string model = name.substr(0, name.size() - 4);
    if (ValidModelName(model))
      models.push_back(std::move(model));
    else if (refused)
      refused->push_back(name);
  }
  ::closedir(d);
  std::sort(models.begin(), models.end());
  if (refused) std::sort(refused->begin(), refused->end());
  return models;
}

std::string DescriptionProblem(const std::string& programDir, const std::string& model,
                               std::uint32_t langId) {
  const std::string path = ModelDescriptionPath(programDir, model);
  // The alias is resolved before the check, so the name tested is the one the path was built from.
  if (!ValidModelName(ResolveModelAlias(model)))
    return Format(ByLang(langId, "型号描述文件“%s”不可用：型号名含有 [、]、=、/ 或控制字符。",
                         "The model description \"%s\" cannot be used: the model name contains "
                         "[, ], =, / or a control character."),
                  path.c_str());
  // The empty string means both "usable" and "no such file"; a missing description is not reported
  // here.
  if (!FileExists(path)) return {};
  CIniFile ini(path);
  const std::uint32_t flash = ini.GetInt("Flash", "Size", 0);
  // Flash must leave at least one byte beside the boot area and no more than the image after it;
  // e.g. with a 64 KiB image, 0x11000 passes and 0x11001 fails.
  if (flash <= kBootAreaSize || flash > kCodeImageSize + kBootAreaSize)
    return Format(
        ByLang(langId, "型号描述文件“%s”不可用：[Flash] Size 为 %u，须大于 4096 且不超过 %u。",
               "The model description \"%s\" cannot be used: [Flash] Size is %u; it "
               "must be above 4096 and at most %u."),
        path.c_str(), flash, kCodeImageSize + kBootAreaSize);
  const std::uint32_t rom = ini.GetInt("ROM", "Size", 0x3000);
  // flash - kBootAreaSize cannot underflow here, because the check above required flash >
  // kBootAreaSize; e.g. a flash of 0x4000 allows a ROM of up to 0x3000, which is the default.
  if (rom > flash - kBootAreaSize)
    return Format(ByLang(langId,
                         "型号描述文件“%s”不可用：[ROM] Size 为 %u，超过 [Flash] Size 减去 4096 "
                         "后的 %u。",
                         "The model description \"%s\" cannot be used: [ROM] Size is %u, more "
                         "than the %u bytes [Flash] Size leaves beside the 4096-byte boot area."),
                  path.c_str(), rom, flash - kBootAreaSize);
  return {};
}

}  // namespace qzisp
