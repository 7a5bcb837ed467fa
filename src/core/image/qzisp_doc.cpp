#include "core/image/qzisp_doc.h"

#include <cstring>
#include <ctime>

#include "core/common/paths.h"
#include "core/common/prompt.h"
#include "core/device/ini_file.h"
#include "core/image/crc16.h"

namespace qzisp {
namespace {

SilentPrompt g_silentPrompt;
DocumentEvents g_noEvents;

// comp(x) for paired option bytes: 0xFF - x, but 0 stays 0.
std::uint8_t Comp(std::uint8_t x) { return x ? static_cast<std::uint8_t>(0xFF - x) : 0; }

}  // namespace

CQZISPDoc::CQZISPDoc() : prompt_(&g_silentPrompt), events_(&g_noEvents) {
  ProgramDir = qzisp::ProgramDir();
}

void CQZISPDoc::SetPrompt(Prompt* prompt) { prompt_ = prompt ? prompt : &g_silentPrompt; }
void CQZISPDoc::SetEvents(DocumentEvents* events) { events_ = events ? events : &g_noEvents; }

std::string CQZISPDoc::DescriptionPath(const std::string& model) const {
  return ModelDescriptionPath(ProgramDir, model);
}

void CQZISPDoc::ReadSetDll() {
  CIniFile set(ProgramDir + "Dll/set.dll");
  ProjectExt = set.GetString("SET", "Ext", "qzf", 1023);
  PmFileVersion = static_cast<std::uint8_t>(set.GetInt("SET", "PmFileVersion", 10));
  Record.FileVersion = PmFileVersion;
}

void CQZISPDoc::ResetImage() {
  std::lock_guard lock(mutex);
  std::memset(CodeImage, 0, sizeof CodeImage);
  std::memset(&Record, 0, sizeof Record);
  std::memset(EepromSection, 0, sizeof EepromSection);
  std::memset(CustomerBlock, 0, sizeof CustomerBlock);
  std::memset(ProjectPassword, 0, sizeof ProjectPassword);
  std::memset(ProjectBurnPages, 0, sizeof ProjectBurnPages);
  ProgramDir = qzisp::ProgramDir();
  ReadSetDll();
  ProjectModelName = ModelName;
  LoadDeviceDescription(ModelName, true);
}

void CQZISPDoc::UpdateOptionComplements() {
  std::uint8_t* o = OptionImage;
  if (Modes.McuSeries == 0x1700) {
    o[0x3F] = Comp(o[0x3E]);
    for (unsigned e = 0x90; e <= 0xBE; e += 2) o[e + 1] = Comp(o[e]);
    o[0x81] = Comp(o[0x80]);
    o[0x83] = Comp(o[0x82]);
    o[0xE1] = Comp(o[0xE0]);
    o[0xE9] = Comp(o[0xE8]);
    o[0xE5] = Comp(o[0xE4]);
    o[0xED] = Comp(o[0xEC]);
  } else {
    o[0x3F] = static_cast<std::uint8_t>(0xFF - o[0x3E]);
  }
}

void CQZISPDoc::FinishImage() {
  // FlashSize is kept inside the code image by the description reader, but a
  // project brings its own record: never trust it further than the buffer.
  const std::uint32_t flash = Record.FlashSize <= kCodeImageSize ? Record.FlashSize
                                                                  : kCodeImageSize;
  std::size_t used = UsedLength(CodeImage, flash);
  Record.CodeEnd = used ? static_cast<std::uint32_t>(used - 1) : 0;
  EepromSection[255] = 0;

  std::memset(Record.EraseMap, 0, sizeof Record.EraseMap);
  std::memset(Record.ProgramMap, 0, sizeof Record.ProgramMap);
  for (unsigned p = 0; p < kPageCount; ++p) {
    if (p * kPageSize >= flash) break;
    SetPageBit(Record.EraseMap, p);
    if (UsedLength(CodeImage + p * kPageSize, kPageSize) != 0) SetPageBit(Record.ProgramMap, p);
  }

  UpdateOptionComplements();
  Record.OptionCrc[0] = Crc16(0, OptionImage, 0x80);
  Record.OptionCrc[1] = Crc16(0, OptionImage + 0x80, 0x80);

  const std::uint16_t oldRecordCrc = Record.RecordCrc;
  OptionImage[0x10] = 0;
  OptionImage[0x11] = 0;
  Record.RecordCrc = Crc16(0, Record.Bytes(), offsetof(DeviceRecord, RecordCrc));
  if (CustomerBlock[0] != 0 && Record.RecordCrc != oldRecordCrc) {
    auto now = static_cast<std::uint32_t>(std::time(nullptr));
    for (int i = 0; i < 4; ++i) CustomerBlock[1 + i] = static_cast<std::uint8_t>(now >> (8 * i));
  }

  const std::uint16_t codeCrc = Crc16(0, CodeImage, flash);
  OptionImage[0x10] = static_cast<std::uint8_t>(codeCrc & 0xFF);
  OptionImage[0x11] = static_cast<std::uint8_t>(codeCrc >> 8);
}

void CQZISPDoc::LoadModelSettings() {
  Settings = ReadModelSettings(DescriptionPath(ModelName));
  RomSize = Settings.RomSize;
}

}  // namespace qzisp
