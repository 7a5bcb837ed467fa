#include <dirent.h>

#include <algorithm>

#include "core/device/device_record.h"
#include "core/device/ini_file.h"

namespace qzisp {

std::string ResolveModelAlias(const std::string& model) {
  return model == "QZ52K710" ? std::string("QZ52R710T4") : model;
}

std::string ModelDescriptionPath(const std::string& programDir, const std::string& model) {
  return programDir + "MCU/" + ResolveModelAlias(model) + ".dev";
}

ModelSettings ReadModelSettings(const std::string& devPath) {
  CIniFile ini(devPath);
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

std::vector<std::string> ListModels(const std::string& programDir) {
  std::vector<std::string> models;
  std::string dir = programDir + "MCU";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return models;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The platform's "*.dev" match is case-insensitive.
    if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".dev"))
      models.push_back(name.substr(0, name.size() - 4));
  }
  ::closedir(d);
  std::sort(models.begin(), models.end());
  return models;
}

}  // namespace qzisp
