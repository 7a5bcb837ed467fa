#pragma once
// The 512-byte device record: what the program knows about the selected MCU,
// built from its model description and stored at the head of every project
// file. The layout is a file format: every offset below is fixed, checked at
// compile time, and little-endian on disk (this build assumes a
// little-endian host, also checked).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qzisp {

class CIniFile;

static_assert(std::endian::native == std::endian::little,
              "the device record is stored as the host lays it out");

#pragma pack(push, 1)
struct DeviceRecord {
  std::uint8_t Reserved000;  // 0 in records built here; 0/1 marks an unscrambled project
  std::uint8_t ConnectType;  // [ConnectType] Value
  std::uint8_t Reserved002;
  std::uint8_t ModelNameLength;     // characters of the model name (low 8 bits)
  std::uint8_t ModelNameBytes[32];  // one byte per character, rest 0xFF
  std::uint8_t JTAGForCHIP_ID[4];
  std::uint8_t Reserved028[12];
  std::uint32_t BurnLimit;  // edited on the customer form
  std::uint8_t ChipIdMask;
  std::uint8_t RecordFlags1;
  std::uint8_t RecordFlags2;
  std::uint8_t ModeFlags;  // see ModeFlag
  std::uint8_t CodeEraseTime;
  std::uint8_t DataEraseTime;
  std::uint8_t BootEraseTime;
  std::uint8_t OptionEraseTime;
  std::uint32_t FlashSize;  // usable code flash in bytes
  std::uint16_t SERIS;
  std::uint16_t IspName;
  std::uint8_t Reserved048[56];  // older project layout kept 0x1B4-0x1E9 here
  std::uint16_t CODEStartAddr;
  std::uint16_t DATAStartAddr;
  std::uint16_t BOOTStartAddr;
  std::uint16_t OPTIONStartAddr;
  std::uint8_t IND_SFRADDR0[16];
  std::uint8_t IND_SFRDATA0[16];
  std::uint8_t EraseMap[8];    // 1 KiB pages inside FlashSize
  std::uint8_t ProgramMap[8];  // 1 KiB pages holding non-zero code
  std::uint8_t Reserved0B8[8];
  std::uint8_t EB_DBO_FLAG[3];
  std::uint8_t PV_DBO_FLAG[3];
  std::uint16_t EB_SECTOR_SIZE[4];  // code, data, boot, option
  std::uint8_t EB_SECTOR_NUM[4];
  std::uint16_t PV_SECTOR_SIZE[4];
  std::uint8_t PV_SECTOR_NUM[4];
  std::uint16_t PageCrc[64];
  std::uint8_t Reserved15E[32];
  std::uint16_t OptionCrc[2];  // option bytes 0x00-0x7F, 0x80-0xFF
  std::uint8_t Reserved182[12];
  std::uint8_t FLASH_BLANKValue[4];
  std::uint8_t Reserved192[2];
  std::uint16_t SN_STEP;
  std::uint16_t ID_STEP;
  std::uint16_t SN_ADDRESS;
  std::uint16_t ID_ADDRESS;
  std::uint8_t SN_SIZE;
  std::uint8_t ID_SIZE;
  std::uint8_t SnValue[8];  // least significant byte first
  std::uint8_t IdValue[8];
  std::uint16_t IND_SFRADDR1;
  std::uint16_t IND_SFRDATA1;
  std::uint16_t RecordCrc;  // CRC16 of bytes 0x000-0x1B1
  std::uint32_t CodeEnd;
  // AdapterInfo: the 16 bytes 0x1B8-0x1C7.
  std::uint8_t Reserved1B8;
  std::uint8_t FUN_EEPROM_EN_FLAG;
  std::uint8_t IspVersion;  // 1 = ISP_V01, 2 = ISP_V02
  std::uint8_t Reserved1BB[3];
  // OperateInfo: the eight bytes 0x1BE-0x1C5.
  std::uint8_t JTAGTckTime;
  std::uint8_t PORTime;
  std::uint16_t DACKMaxCount;
  std::uint8_t Constant1C2;  // 1 on every load
  std::uint8_t Constant1C3;  // 0 on a full load
  std::uint8_t PowerSelect;  // adapter power byte: 1 = 3.3 V, 2 = 5.0 V
  std::uint8_t PowerDownTime;
  std::uint16_t OperateInfoSum;  // 16-bit sum of the eight bytes above
  std::uint8_t ProjectNameLength;
  std::uint8_t ProjectName[32];  // GBK, zero padded
  std::uint8_t FileVersion;
  std::uint8_t Reserved1EA[22];

  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this); }
  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
};
#pragma pack(pop)

static_assert(sizeof(DeviceRecord) == 512);
static_assert(offsetof(DeviceRecord, ConnectType) == 0x001);
static_assert(offsetof(DeviceRecord, ModelNameLength) == 0x003);
static_assert(offsetof(DeviceRecord, ModelNameBytes) == 0x004);
static_assert(offsetof(DeviceRecord, JTAGForCHIP_ID) == 0x024);
static_assert(offsetof(DeviceRecord, Reserved028) == 0x028);
static_assert(offsetof(DeviceRecord, BurnLimit) == 0x034);
static_assert(offsetof(DeviceRecord, ChipIdMask) == 0x038);
static_assert(offsetof(DeviceRecord, RecordFlags1) == 0x039);
static_assert(offsetof(DeviceRecord, RecordFlags2) == 0x03A);
static_assert(offsetof(DeviceRecord, ModeFlags) == 0x03B);
static_assert(offsetof(DeviceRecord, CodeEraseTime) == 0x03C);
static_assert(offsetof(DeviceRecord, DataEraseTime) == 0x03D);
static_assert(offsetof(DeviceRecord, BootEraseTime) == 0x03E);
static_assert(offsetof(DeviceRecord, OptionEraseTime) == 0x03F);
static_assert(offsetof(DeviceRecord, FlashSize) == 0x040);
static_assert(offsetof(DeviceRecord, SERIS) == 0x044);
static_assert(offsetof(DeviceRecord, IspName) == 0x046);
static_assert(offsetof(DeviceRecord, Reserved048) == 0x048);
static_assert(offsetof(DeviceRecord, CODEStartAddr) == 0x080);
static_assert(offsetof(DeviceRecord, DATAStartAddr) == 0x082);
static_assert(offsetof(DeviceRecord, BOOTStartAddr) == 0x084);
static_assert(offsetof(DeviceRecord, OPTIONStartAddr) == 0x086);
static_assert(offsetof(DeviceRecord, IND_SFRADDR0) == 0x088);
static_assert(offsetof(DeviceRecord, IND_SFRDATA0) == 0x098);
static_assert(offsetof(DeviceRecord, EraseMap) == 0x0A8);
static_assert(offsetof(DeviceRecord, ProgramMap) == 0x0B0);
static_assert(offsetof(DeviceRecord, Reserved0B8) == 0x0B8);
static_assert(offsetof(DeviceRecord, EB_DBO_FLAG) == 0x0C0);
static_assert(offsetof(DeviceRecord, PV_DBO_FLAG) == 0x0C3);
static_assert(offsetof(DeviceRecord, EB_SECTOR_SIZE) == 0x0C6);
static_assert(offsetof(DeviceRecord, EB_SECTOR_NUM) == 0x0CE);
static_assert(offsetof(DeviceRecord, PV_SECTOR_SIZE) == 0x0D2);
static_assert(offsetof(DeviceRecord, PV_SECTOR_NUM) == 0x0DA);
static_assert(offsetof(DeviceRecord, PageCrc) == 0x0DE);
static_assert(offsetof(DeviceRecord, Reserved15E) == 0x15E);
static_assert(offsetof(DeviceRecord, OptionCrc) == 0x17E);
static_assert(offsetof(DeviceRecord, Reserved182) == 0x182);
static_assert(offsetof(DeviceRecord, FLASH_BLANKValue) == 0x18E);
static_assert(offsetof(DeviceRecord, Reserved192) == 0x192);
static_assert(offsetof(DeviceRecord, SN_STEP) == 0x194);
static_assert(offsetof(DeviceRecord, ID_STEP) == 0x196);
static_assert(offsetof(DeviceRecord, SN_ADDRESS) == 0x198);
static_assert(offsetof(DeviceRecord, ID_ADDRESS) == 0x19A);
static_assert(offsetof(DeviceRecord, SN_SIZE) == 0x19C);
static_assert(offsetof(DeviceRecord, ID_SIZE) == 0x19D);
static_assert(offsetof(DeviceRecord, SnValue) == 0x19E);
static_assert(offsetof(DeviceRecord, IdValue) == 0x1A6);
static_assert(offsetof(DeviceRecord, IND_SFRADDR1) == 0x1AE);
static_assert(offsetof(DeviceRecord, IND_SFRDATA1) == 0x1B0);
static_assert(offsetof(DeviceRecord, RecordCrc) == 0x1B2);
static_assert(offsetof(DeviceRecord, CodeEnd) == 0x1B4);
static_assert(offsetof(DeviceRecord, Reserved1B8) == 0x1B8);
static_assert(offsetof(DeviceRecord, FUN_EEPROM_EN_FLAG) == 0x1B9);
static_assert(offsetof(DeviceRecord, IspVersion) == 0x1BA);
static_assert(offsetof(DeviceRecord, Reserved1BB) == 0x1BB);
static_assert(offsetof(DeviceRecord, JTAGTckTime) == 0x1BE);
static_assert(offsetof(DeviceRecord, PORTime) == 0x1BF);
static_assert(offsetof(DeviceRecord, DACKMaxCount) == 0x1C0);
static_assert(offsetof(DeviceRecord, Constant1C2) == 0x1C2);
static_assert(offsetof(DeviceRecord, Constant1C3) == 0x1C3);
static_assert(offsetof(DeviceRecord, PowerSelect) == 0x1C4);
static_assert(offsetof(DeviceRecord, PowerDownTime) == 0x1C5);
static_assert(offsetof(DeviceRecord, OperateInfoSum) == 0x1C6);
static_assert(offsetof(DeviceRecord, ProjectNameLength) == 0x1C8);
static_assert(offsetof(DeviceRecord, ProjectName) == 0x1C9);
static_assert(offsetof(DeviceRecord, FileVersion) == 0x1E9);
static_assert(offsetof(DeviceRecord, Reserved1EA) == 0x1EA);

// Bits of DeviceRecord::ModeFlags; bits 6-7 are never touched.
enum ModeFlag : std::uint8_t {
  kSnEnable = 1u << 0,
  kSnIncMode = 1u << 1,
  kIdEnable = 1u << 2,
  kIdIncMode = 1u << 3,
  kCodeEraseMode = 1u << 4,
  kOptionEraseMode = 1u << 5,
};

inline constexpr std::size_t kAdapterInfoOffset = 0x1B8;
inline constexpr std::size_t kAdapterInfoSize = 16;
inline constexpr std::size_t kOperateInfoOffset = 0x1BE;

// Kept beside the record, never stored in a project.
struct DeviceModes {
  std::uint32_t JTAG_OR_SWD = 1;
  std::uint32_t ISP_V01 = 0;
  std::uint32_t ISP_V02 = 0;
  std::uint32_t McuSeries = 0;  // 0x1700 and 0 select special rules
  std::uint8_t DoubleLet = 0;
  std::uint8_t IspEnable = 0;
  std::uint8_t RVCFG = 1;
  std::uint8_t ICP = 1;
};

// Read by the settings form each time a model is chosen.
struct ModelSettings {
  std::uint32_t RomSize = 0x3000;   // [ROM] Size, clipped to the 64 KiB image
  std::uint32_t EraseAll = 1;       // [ROM] EraseAll
  std::uint32_t Series = 0xA00;     // [MCU] Series
  std::uint32_t Id = 3;             // [MCU] ID
  std::uint32_t V01Enable = 1;      // [ISP] V01_EN
  std::uint32_t V02Enable = 1;      // [ISP] V02_EN
  std::uint32_t IspVersion = 2;     // [ISP] Version
  std::uint32_t BaudRate = 250000;  // [BaudRate] Value
  std::uint32_t IapRdEnable = 0;    // [OPTION1] IAP_RD_EN
  std::uint32_t IapEwEnable = 0;    // [OPTION1] IAP_EW_EN
  std::uint32_t IapRd = 0;          // [OPTION1] IAP_RD
  std::uint32_t IapEw = 0;          // [OPTION1] IAP_EW
  // [OPTION0] 0X30_EN, 0X31_EN, 0X32_EN, 0X39_EN, 0X3A_EN, 0X391_EN, 0X392_EN, 0X380_EN
  std::uint32_t Opt30En = 1, Opt31En = 1, Opt32En = 1, Opt39En = 1, Opt3AEn = 1;
  std::uint32_t Opt391En = 1, Opt392En = 1, Opt380En = 1;
  // [OPTION0] defaults of option bytes 0x30, 0x31, 0x32, 0x38, 0x39, 0x3A
  std::uint32_t Opt30 = 0, Opt31 = 1, Opt32 = 0, Opt38 = 0, Opt39 = 1, Opt3A = 0;
};

inline constexpr std::uint32_t kCodeImageSize = 65536;

// Reads the ModelSettings of a description file; a missing file gives the
// defaults. A [ROM] Size beyond the 64 KiB code image is clipped to it.
ModelSettings ReadModelSettings(const std::string& devPath);
// The same from a description already opened (a CIniFile of its path or
// of its text in memory).
ModelSettings ReadModelSettings(const CIniFile& description);

// "QZ52K710" is an alias of "QZ52R710T4".
std::string ResolveModelAlias(const std::string& model);

// ProgramDir + "MCU/" + model + ".dev" (after the alias).
std::string ModelDescriptionPath(const std::string& programDir, const std::string& model);

// Whether a name can be a model: it names a file in MCU/ and a section of the
// profile, so it must not lead out of the folder and must be a valid section
// name (no '[', ']', '=' or control character, no blank at either end).
bool ValidModelName(const std::string& model);

// Titles of the regular files MCU/*.dev in the program directory, sorted.
// Files whose title is no valid model name are left out; their names go to
// refused when it is given.
std::vector<std::string> ListModels(const std::string& programDir,
                                    std::vector<std::string>* refused = nullptr);

// Why the description of a model cannot be used, naming the file and the
// key; empty when it can. A description contradicts itself when its flash
// has no room for code beside the 4 KiB boot area, when it leads beyond the
// 64 KiB code image, or when its [ROM] Size is more than the flash holds
// beside the boot area (a project would lose the code beyond). A missing
// file is no problem here (callers treat it as an unknown model).
std::string DescriptionProblem(const std::string& programDir, const std::string& model,
                               std::uint32_t langId);

}  // namespace qzisp
