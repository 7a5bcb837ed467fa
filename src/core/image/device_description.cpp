// Building the device record from a model description (MCU/<model>.dev): a
// part of the document, which owns the record; the description reader
// (core/device) knows nothing of the document.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/common/paths.h"
#include "core/common/text_encoding.h"
#include "core/device/ini_file.h"
#include "core/image/qzisp_doc.h"

namespace qzisp {
namespace {

// Keeps only the low bits of v; e.g. Narrow<std::uint8_t>(0x1FF) is 0xFF. No description value is
// range-checked.
template <typename T>
T Narrow(std::uint32_t v) {
  return static_cast<T>(v);
}

// A key made of parts ("EB_SECTOR_SIZEIn" "Code" "Area", "JTAGForCHIP_ID" 0),
// built in place: a description's load asks some fifty of them, and a
// string built and freed per key was much of the load under the checked
// builds' allocator.
class KeyName {
 public:
  // Joins up to three parts into buf_ and overwrites the previous key. The returned view points
  // into this object and is valid only until the next call, so each key must be used before the
  // next one is built.
  std::string_view operator()(std::string_view a, std::string_view b = {},
                              std::string_view c = {}) {
    n_ = 0;
    Add(a);
    Add(b);
    Add(c);
    return {buf_, n_};
  }
  // Writes index in decimal, filling the local array from its end, and passes the digits as the
  // middle part; e.g. ("EB_DBO_FLAG[", 2, "]") gives "EB_DBO_FLAG[2]". Ten characters hold any
  // 32-bit value, and the digits are copied into buf_ before the array goes out of scope.
  std::string_view operator()(std::string_view a, unsigned index, std::string_view c = {}) {
    char number[10];
    char* const end = number + sizeof number;
    char* p = end;
    do {
      *--p = static_cast<char>('0' + index % 10);
      index /= 10;
    } while (index != 0);
    return (*this)(a, std::string_view(p, static_cast<std::size_t>(end - p)), c);
  }

 private:
  void Add(std::string_view part) {
    // A key longer than 64 bytes is cut at 64 bytes instead of overrunning buf_.
    const std::size_t n = std::min(part.size(), sizeof buf_ - n_);
    if (n == 0) return;  // an absent part has no bytes to copy from
    std::memcpy(buf_ + n_, part.data(), n);
    n_ += n;
  }

  char buf_[64];
  std::size_t n_ = 0;
};

// Adds the eight operate-info bytes of the record's raw image as unsigned values and keeps the low
// 16 bits of the total. ApplyDescription calls it after the partial fields are set and again at
// the end of a full load, so the stored sum matches the bytes as they were last written.
void UpdateOperateInfoSum(DeviceRecord& r) {
  unsigned sum = 0;
  for (size_t i = kOperateInfoOffset; i < kOperateInfoOffset + 8; ++i) sum += r.Bytes()[i];
  r.OperateInfoSum = static_cast<std::uint16_t>(sum);
}

}  // namespace

// Returns false, leaving the document untouched, when the resolved name fails ValidModelName or
// its description file does not exist; otherwise it applies the description and returns true.
bool CQZISPDoc::LoadDeviceDescription(const std::string& requested, bool full) {
  const std::string model = ResolveModelAlias(requested);
  if (!ValidModelName(model)) return false;
  const std::string path = DescriptionPath(model);
  if (!FileExists(path)) return false;
  ApplyDescription(model, CIniFile(path), full);
  return true;
}

// Works like the file form, but the description text is supplied by the caller. The path only
// names the INI, and no existence check is made.
bool CQZISPDoc::LoadDeviceDescription(const std::string& requested, const IniText& description,
                                      bool full) {
  const std::string model = ResolveModelAlias(requested);
  if (!ValidModelName(model)) return false;
  ApplyDescription(model, CIniFile(DescriptionPath(model), description), full);
  return true;
}

// Always applies the partial set: the modes, the flash size and the operate-info fields. When full
// is set, it also fills the rest of the device record and the CodeChoice bytes of the option
// image.
void CQZISPDoc::ApplyDescription(const std::string& model, const CIniFile& dev, bool full) {
  DeviceRecord& r = Record;

  // Partial load: what a project keeps taking from its model's description.
  Modes.JTAG_OR_SWD = dev.GetInt("MODE_ENABLE", "JTAG_OR_SWD", 1);
  Modes.ISP_V01 = dev.GetInt("MODE_ENABLE", "ISP_V01", 0);
  Modes.ISP_V02 = dev.GetInt("MODE_ENABLE", "ISP_V02", 0);

  // The flash size is read as given, reduced by the boot area when the condition below holds, and
  // then clamped; e.g. 0x11000 with the boot area removed becomes 0x10000.
  std::uint32_t flash = dev.GetInt("Flash", "Size", 0);
  OptionSize = Narrow<std::uint16_t>(dev.GetInt("Option", "OptionSize", 0));
  Modes.McuSeries = dev.GetInt("General", "McuSeries", 0);
  // The last 4 KiB hold the boot code unless the chip is reached over the
  // debug interface; a project saved for interface 0 keeps the full size.
  if (Modes.JTAG_OR_SWD == 0 || InterfaceSelector > 0) flash = flash >= 0x1000 ? flash - 0x1000 : 0;
  // A description may not lead outside the 64 KiB image.
  r.FlashSize = flash <= kCodeImageSize ? flash : kCodeImageSize;

  Modes.DoubleLet = Narrow<std::uint8_t>(dev.GetInt("WndCtrl", "DoubleLet", 0));
  Modes.IspEnable = Narrow<std::uint8_t>(dev.GetInt("ISP", "Enable", 0));
  Modes.RVCFG = Narrow<std::uint8_t>(dev.GetInt("WndCtrl", "RVCFG", 1));
  Modes.ICP = Narrow<std::uint8_t>(dev.GetInt("WndCtrl", "ICP", 1));

  const char* info = "PM51OperataInfoInEEProm";
  r.FUN_EEPROM_EN_FLAG = Narrow<std::uint8_t>(dev.GetInt(info, "FUN_EEPROM_EN_FLAG", 0));
  r.JTAGTckTime = Narrow<std::uint8_t>(dev.GetInt(info, "JTAGTckTime", 0));
  r.PORTime = Narrow<std::uint8_t>(dev.GetInt(info, "PORTime", 0));
  r.DACKMaxCount = Narrow<std::uint16_t>(dev.GetInt(info, "DACKMaxCount", 0));
  r.Constant1C2 = 1;
  r.PowerDownTime = Narrow<std::uint8_t>(dev.GetInt(info, "PowerDownTime", 0));
  UpdateOperateInfoSum(r);
  // A partial load stops here and leaves the name, the IDs, the sector layout and the option image
  // as they were.
  if (!full) return;

  // Full load.
  // The characters of the name as the 16-bit units the record keeps the
  // low bytes of.
  std::vector<std::uint32_t> chars;
  // Each UTF-8 character becomes one code point, and only its low byte is stored, so a character
  // above 0xFF loses its high bits.
  for (const Utf8Char& c : SplitUtf8(model)) chars.push_back(c.cp);
  // At most sizeof ModelNameBytes characters are kept; the unused bytes are set to 0xFF by the
  // memset below.
  if (chars.size() > sizeof r.ModelNameBytes) chars.resize(sizeof r.ModelNameBytes);
  r.ModelNameLength = Narrow<std::uint8_t>(static_cast<std::uint32_t>(chars.size()));
  std::memset(r.ModelNameBytes, 0xFF, sizeof r.ModelNameBytes);
  for (size_t i = 0; i < chars.size(); ++i) r.ModelNameBytes[i] = Narrow<std::uint8_t>(chars[i]);

  r.ConnectType = Narrow<std::uint8_t>(dev.GetInt("ConnectType", "Value", 0));
  KeyName key;
  // Reads JTAGForCHIP_ID0 to JTAGForCHIP_ID3 and sets mask bits 0 to 3. Bit 1 is then cleared, so
  // the low nibble ends as 0xD and any higher bits that were already set remain.
  for (unsigned i = 0; i < 4; ++i) {
    r.JTAGForCHIP_ID[i] =
        Narrow<std::uint8_t>(dev.GetInt("JTAGForCHIP_ID", key("JTAGForCHIP_ID", i), 0));
    r.ChipIdMask = static_cast<std::uint8_t>(r.ChipIdMask | (1u << i));
  }
  r.ChipIdMask = static_cast<std::uint8_t>(r.ChipIdMask & ~0x02u);
  r.RecordFlags1 |= 0x99;
  r.RecordFlags2 |= 0x99;

  // Sets or clears one ModeFlags bit according to whether v is non-zero, and leaves every other
  // bit as it was.
  auto setFlag = [&r](std::uint8_t bit, std::uint32_t v) {
    r.ModeFlags = static_cast<std::uint8_t>(v ? (r.ModeFlags | bit) : (r.ModeFlags & ~bit));
  };
  setFlag(kSnEnable, dev.GetInt("SN_ID", "SN_Enable", 0));
  setFlag(kSnIncMode, dev.GetInt("SN_ID", "SN_IncMode", 0));
  setFlag(kIdEnable, dev.GetInt("SN_ID", "ID_Enable", 0));
  setFlag(kIdIncMode, dev.GetInt("SN_ID", "ID_IncMode", 0));
  setFlag(kCodeEraseMode, dev.GetInt("PM51_MODE0", "CodeEraseMode", 1));
  setFlag(kOptionEraseMode, dev.GetInt("PM51_MODE0", "OPTIONEraseMode", 1));

  r.SERIS = Narrow<std::uint16_t>(dev.GetInt("ISP", "SERIS", 0));
  r.IspName = Narrow<std::uint16_t>(dev.GetInt("ISP", "NAME", 0));

  for (unsigned i = 0; i < 3; ++i)
    r.EB_DBO_FLAG[i] =
        Narrow<std::uint8_t>(dev.GetInt("DataBootOption_FLAG", key("EB_DBO_FLAG[", i, "]"), 0));
  for (unsigned i = 0; i < 3; ++i)
    r.PV_DBO_FLAG[i] =
        Narrow<std::uint8_t>(dev.GetInt("DataBootOption_FLAG", key("PV_DBO_FLAG[", i, "]"), 0));

  // The keys built here look like EB_SECTOR_SIZEInCodeArea and EB_SECTOR_NUMInOneCodeBlock.
  static const char* const kAreas[4] = {"Code", "Data", "Boot", "Option"};
  for (int i = 0; i < 4; ++i)
    r.EB_SECTOR_SIZE[i] = Narrow<std::uint16_t>(
        dev.GetInt("EB_SECTOR_SIZE", key("EB_SECTOR_SIZEIn", kAreas[i], "Area"), 0));
  for (int i = 0; i < 4; ++i)
    r.EB_SECTOR_NUM[i] = Narrow<std::uint8_t>(
        dev.GetInt("EB_SECTOR_NUM", key("EB_SECTOR_NUMInOne", kAreas[i], "Block"), 0));
  // The option-area key is spelled with a lower-case "o" in the files.
  static const char* const kPvAreas[4] = {"Code", "Data", "Boot", "option"};
  // Only the PV sector sizes and the blank values below use the lower-case "option" key;
  // PV_SECTOR_NUM still uses kAreas.
  for (int i = 0; i < 4; ++i)
    r.PV_SECTOR_SIZE[i] = Narrow<std::uint16_t>(
        dev.GetInt("PV_SECTOR_SIZE", key("PV_SECTOR_SIZEIn", kPvAreas[i], "Area"), 0));
  for (int i = 0; i < 4; ++i)
    r.PV_SECTOR_NUM[i] = Narrow<std::uint8_t>(
        dev.GetInt("PV_SECTOR_NUM", key("PV_SECTOR_NUMInOne", kAreas[i], "Block"), 0));

  r.CODEStartAddr = Narrow<std::uint16_t>(dev.GetInt("PM51_MODE0", "CODEStartAddr", 0));
  r.DATAStartAddr = Narrow<std::uint16_t>(dev.GetInt("PM51_MODE0", "DATAStartAddr", 0));
  r.BOOTStartAddr = Narrow<std::uint16_t>(dev.GetInt("PM51_MODE0", "BOOTStartAddr", 0));
  r.OPTIONStartAddr = Narrow<std::uint16_t>(dev.GetInt("PM51_MODE0", "OPTIONStartAddr", 0));

  // Entries 2-5 and 10-13 of the two tables are not kept in the files.
  static const int kSfrIndexes[] = {1, 6, 7, 8, 9, 14, 15};
  // Index 0 has its own key with the ForAllBlock suffix, and the other entries come from
  // kSfrIndexes. Both tables are read from section IND_SFRADDR0.
  r.IND_SFRADDR0[0] =
      Narrow<std::uint8_t>(dev.GetInt("IND_SFRADDR0", "IND_SFRADDR0[0]ForAllBlock", 0));
  for (int i : kSfrIndexes)
    r.IND_SFRADDR0[i] = Narrow<std::uint8_t>(
        dev.GetInt("IND_SFRADDR0", key("IND_SFRADDR0[", static_cast<unsigned>(i), "]"), 0));
  r.IND_SFRDATA0[0] =
      Narrow<std::uint8_t>(dev.GetInt("IND_SFRADDR0", "IND_SFRDATA0[0]ForAllBlock", 0));
  for (int i : kSfrIndexes)
    r.IND_SFRDATA0[i] = Narrow<std::uint8_t>(
        dev.GetInt("IND_SFRADDR0", key("IND_SFRDATA0[", static_cast<unsigned>(i), "]"), 0));

  // Only the code erase time carries the ForAllBlock suffix.
  r.CodeEraseTime = Narrow<std::uint8_t>(dev.GetInt("EraseSelect", "CodeEraseTimeForAllBlock", 0));
  r.DataEraseTime = Narrow<std::uint8_t>(dev.GetInt("EraseSelect", "DataEraseTime", 0));
  r.BootEraseTime = Narrow<std::uint8_t>(dev.GetInt("EraseSelect", "BootEraseTime", 0));
  r.OptionEraseTime = Narrow<std::uint8_t>(dev.GetInt("EraseSelect", "OptionEraseTime", 0));

  for (int i = 0; i < 4; ++i)
    r.FLASH_BLANKValue[i] = Narrow<std::uint8_t>(
        dev.GetInt("FLASH_BLANKValue", key("FLASH_BLANKValueIn", kPvAreas[i], "Area"), 0));

  r.SN_STEP = Narrow<std::uint16_t>(dev.GetInt("SN_ID", "SN_STEP", 0));
  r.ID_STEP = Narrow<std::uint16_t>(dev.GetInt("SN_ID", "ID_STEP", 0));
  r.SN_ADDRESS = Narrow<std::uint16_t>(dev.GetInt("SN_ID", "SN_ADDRESS", 0));
  r.ID_ADDRESS = Narrow<std::uint16_t>(dev.GetInt("SN_ID", "ID_ADDRESS", 8));
  r.SN_SIZE = Narrow<std::uint8_t>(dev.GetInt("SN_ID", "SN_SIZE", 8));
  r.ID_SIZE = Narrow<std::uint8_t>(dev.GetInt("SN_ID", "ID_SIZE", 8));

  r.IND_SFRADDR1 = Narrow<std::uint16_t>(dev.GetInt("IND_SFRADDR1_DATA1", "IND_SFRADDR1", 0x940E));
  r.IND_SFRDATA1 = Narrow<std::uint16_t>(dev.GetInt("IND_SFRADDR1_DATA1", "IND_SFRDATA1", 0x95A5));

  // Each entry names a CodeChoice key, the option-image offset it fills and the value to use when
  // the key is absent.
  struct OptionDefault {
    const char* key;
    unsigned offset;
    std::uint32_t def;
  };
  static const OptionDefault kCodeChoice[] = {
      {"ExtRstLevelSel", 0x30, 0}, {"ExtRstEn", 0x31, 0}, {"XtalCfg", 0x32, 0},
      {"SlewCfg", 0x34, 0},        {"WaitTs", 0x38, 0},   {"BORVS", 0x39, 0},
      {"WDTen", 0x3A, 0},          {"RvCfg", 0x3E, 0},    {"nRvCfg", 0x3F, 0xFF},
  };
  // Only these nine offsets are written, and the rest of OptionImage keeps its bytes.
  // UpdateOptionComplements is called once all nine are in place.
  for (const auto& o : kCodeChoice)
    OptionImage[o.offset] = Narrow<std::uint8_t>(dev.GetInt("CodeChoice", o.key, o.def));
  UpdateOptionComplements();

  r.Constant1C3 = 0;
  r.PowerSelect = Narrow<std::uint8_t>(dev.GetInt("PowerSelect", "Value", 2));
  UpdateOperateInfoSum(r);

  // The project name is kept in GBK, at most 31 bytes and a terminating zero;
  // a character that would not fit whole is left out.
  std::memset(r.ProjectName, 0, sizeof r.ProjectName);
  // The name is converted to GBK before it is measured, so the byte count, not the character
  // count, limits it.
  const std::string gbk = Utf8ToGbk(model);
  size_t n = 0;
  while (n < gbk.size()) {
    // A byte of 0x81 or above starts a two-byte character unless it is the last byte; e.g. with 30
    // bytes taken, a two-byte character would end at 32 and is dropped, leaving 30.
    size_t len = (static_cast<unsigned char>(gbk[n]) >= 0x81 && n + 1 < gbk.size()) ? 2 : 1;
    if (n + len > sizeof r.ProjectName - 1) break;
    n += len;
  }
  std::memcpy(r.ProjectName, gbk.data(), n);
  // The length is the index of the first zero among the first 32 bytes, so a zero inside the name
  // shortens it; e.g. a 10-byte name gives 10.
  r.ProjectNameLength = 32;
  for (std::uint8_t i = 0; i < 32; ++i) {
    if (r.ProjectName[i] == 0) {
      r.ProjectNameLength = i;
      break;
    }
  }
}

}  // namespace qzisp
