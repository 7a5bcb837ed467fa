/*
 * Implements the document's operations on the chip image and its settings. It resets and finishes
 * the image, selects a model and loads its configuration from the profile. It also gives the front
 * ends and programming tasks locked access to option bytes, serial numbers, page maps and cycle
 * snapshots. Most operations take the recursive mutex themselves, so a locked call made inside
 * another (SetProtectionMasks into ApplyProtection, SetOptionByte into SetOptionBytes) locks again
 * without blocking. FinishImage derives the record's code end, page maps, option complements and
 * CRCs from the buffers as they stand, so it has to run after those buffers are filled. Aside and
 * GiveBack keep one spare document, so an open can be built without touching this one.
 */
#include "core/image/qzisp_doc.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/common/crc16.h"
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/device/ini_file.h"
#include "core/image/option_area.h"
#include "core/image/option_layout.h"
#include "core/image/project_file.h"

namespace qzisp {
namespace {

// Fallbacks used when null is passed to SetPrompt or SetEvents, so prompt() and events() always
// have an object to return.
SilentPrompt g_silentPrompt;
DocumentEvents g_noEvents;

// The record's supply byte.
constexpr std::uint8_t kPowerSelect33 = 1;
constexpr std::uint8_t kPowerSelect50 = 2;

// comp(x) for paired option bytes: 0xFF - x, but 0 stays 0.
std::uint8_t Comp(std::uint8_t x) {
  // Example: Comp(0x5A) is 0xA5, Comp(0xFF) is 0x00 and Comp(0x00) is 0x00.
  return x ? static_cast<std::uint8_t>(0xFF - x) : 0;
}

}  // namespace

CQZISPDoc::CQZISPDoc() : prompt_(&g_silentPrompt), events_(&g_noEvents) {
  ProgramDir = qzisp::ProgramDir();
}

void CQZISPDoc::SetPrompt(Prompt* prompt) {
  prompt_ = prompt ? prompt : &g_silentPrompt;
}
void CQZISPDoc::SetEvents(DocumentEvents* events) {
  events_ = events ? events : &g_noEvents;
}

std::string CQZISPDoc::DescriptionPath(const std::string& model) const {
  return ModelDescriptionPath(ProgramDir, model);
}

void CQZISPDoc::ReadSetDll(const CIniFile& set) {
  // ProjectExt falls back to "qzf" and PmFileVersion to 10 when the key is absent; the version is
  // cut to one byte.
  ProjectExt = set.GetString("SET", "Ext", "qzf", 1023);
  PmFileVersion = static_cast<std::uint8_t>(set.GetInt("SET", "PmFileVersion", 10));
  // Record was zeroed just before this call, so FileVersion is set again here.
  Record.FileVersion = PmFileVersion;
}

void CQZISPDoc::ResetImage() {
  ResetImageFrom(nullptr, nullptr);
}

void CQZISPDoc::ResetImage(const IniText& setDll, const IniText& description) {
  ResetImageFrom(&setDll, &description);
}

void CQZISPDoc::ResetImageFrom(const IniText* setDll, const IniText* description) {
  std::lock_guard lock(mutex);
  // OptionImage and EepromData are not among the buffers cleared here.
  std::memset(CodeImage, 0, sizeof CodeImage);
  std::memset(&Record, 0, sizeof Record);
  std::memset(EepromSection, 0, sizeof EepromSection);
  std::memset(CustomerBlock, 0, sizeof CustomerBlock);
  std::memset(ProjectPassword, 0, sizeof ProjectPassword);
  std::memset(ProjectBurnPages, 0, sizeof ProjectBurnPages);
  ProgramDir = qzisp::ProgramDir();
  const std::string setPath = ProgramDir + "Dll/set.dll";
  // The INI is built from the given text when there is one, otherwise it is read from disk at
  // setPath.
  ReadSetDll(setDll ? CIniFile(setPath, *setDll) : CIniFile(setPath));
  ProjectModelName = ModelName;
  if (description)
    LoadDeviceDescription(ModelName, *description, true);
  else
    LoadDeviceDescription(ModelName, true);
}

void CQZISPDoc::UpdateOptionComplements() {
  std::uint8_t* o = OptionImage;
  // Family 0x1700 pairs 29 bytes: 0x3E, 24 even bytes 0x90-0xBE, and 0x80, 0x82, 0xE0, 0xE4, 0xE8,
  // 0xEC. Each pair's odd partner gets Comp of it.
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
    // This is the plain 0xFF minus the byte, without Comp's zero rule: a 0x00 here gives 0xFF.
    o[0x3F] = static_cast<std::uint8_t>(0xFF - o[0x3E]);
  }
}

void CQZISPDoc::FinishImage() {
  // FlashSize is kept inside the code image by the description reader, but a
  // project brings its own record: never trust it further than the buffer.
  const std::uint32_t flash =
      Record.FlashSize <= kCodeImageSize ? Record.FlashSize : kCodeImageSize;
  std::size_t used = UsedLength(CodeImage, flash);
  // CodeEnd is the index of the last used byte. An empty image and a one-byte image both give 0.
  Record.CodeEnd = used ? static_cast<std::uint32_t>(used - 1) : 0;
  EepromSection[255] = 0;

  std::memset(Record.EraseMap, 0, sizeof Record.EraseMap);
  std::memset(Record.ProgramMap, 0, sizeof Record.ProgramMap);
  // Example: flash 0x3000 marks pages 0-11 for erase, and page 12 stops the loop. Only pages below
  // `used` that hold data are also marked for programming.
  for (unsigned p = 0; p < kPageCount; ++p) {
    if (p * kPageSize >= flash) break;
    SetPageBit(Record.EraseMap, p);
    // The pages from `used` on are blank.
    if (p * kPageSize < used && UsedLength(CodeImage + p * kPageSize, kPageSize) != 0)
      SetPageBit(Record.ProgramMap, p);
  }

  UpdateOptionComplements();
  // Two CRCs cover the option area, split at kHighBlock.
  Record.OptionCrc[0] = Crc16(0, OptionImage, option::kHighBlock);
  Record.OptionCrc[1] =
      Crc16(0, OptionImage + option::kHighBlock, option::kAreaSize - option::kHighBlock);

  const std::uint16_t oldRecordCrc = Record.RecordCrc;
  // The code CRC is zeroed before the record CRC and stored for real only at the end, once the
  // code image has been summed.
  option::SetCodeCrc(OptionImage, 0);
  Record.RecordCrc = Crc16(0, Record.Bytes(), offsetof(DeviceRecord, RecordCrc));
  // The customer block's time is restamped only when a download limit is set and the record
  // actually changed. The layout matches SetDownloadLimit: bytes 1-4 hold the time, least
  // significant first.
  if (CustomerBlock[0] != 0 && Record.RecordCrc != oldRecordCrc) {
    auto now = static_cast<std::uint32_t>(std::time(nullptr));
    for (int i = 0; i < 4; ++i) CustomerBlock[1 + i] = static_cast<std::uint8_t>(now >> (8 * i));
  }

  // The blank rest of the image (all of an empty one) is not read again.
  const std::uint16_t codeCrc = Crc16Blank(Crc16(0, CodeImage, used), flash - used);
  option::SetCodeCrc(OptionImage, codeCrc);
}

bool CQZISPDoc::DescriptionUsable(const std::string& model) const {
  const std::string problem = DescriptionProblem(ProgramDir, model, LangId);
  if (problem.empty()) return true;
  prompt().Message(problem);
  return false;
}

void CQZISPDoc::LoadModelSettings() {
  TakeModelSettings(CIniFile(DescriptionPath(ModelName)));
}

void CQZISPDoc::LoadModelSettings(const IniText& description) {
  TakeModelSettings(CIniFile(DescriptionPath(ModelName), description));
}

void CQZISPDoc::TakeModelSettings(const CIniFile& description) {
  Settings = ReadModelSettings(description);
  RomSize = Settings.RomSize;
}

std::unique_ptr<CQZISPDoc> CQZISPDoc::Aside() {
  std::unique_ptr<CQZISPDoc> aside = std::move(aside_);
  // An aside still held by an unfinished open has been moved out of aside_, so a nested open gets
  // a new document.
  if (!aside) aside = std::make_unique<CQZISPDoc>();
  // Only the DocumentData part is copied; the mutex, snapshot, load buffer and spare aside of
  // either document are left alone.
  static_cast<DocumentData&>(*aside) = static_cast<const DocumentData&>(*this);
  aside->SetPrompt(prompt_);
  return aside;
}

void CQZISPDoc::GiveBack(std::unique_ptr<CQZISPDoc> aside) {
  aside_ = std::move(aside);
}

void CQZISPDoc::ResetPageMaps() {
  std::lock_guard lock(mutex);
  std::memset(ErasePages, 0, sizeof ErasePages);
  std::memset(BurnPages, 0, sizeof BurnPages);
  for (unsigned p = 0; p < kPageCount; ++p) {
    // Example: RomSize 0x3000 and CodeLength 1500 give erase pages 0-11 and burn pages 0-1.
    if (p * kPageSize < RomSize) SetPageBit(ErasePages, p);
    if (p * kPageSize < CodeLength) SetPageBit(BurnPages, p);
  }
}

void CQZISPDoc::LoadConfiguration(Profile& profile, bool storeDefaults) {
  std::lock_guard lock(mutex);
  // The switch and the configuration from one read of the profile.
  const IniText stored = profile.Read();
  // Both the document's SaveConfig switch and the model section's SaveConfig key (default 0) must
  // be on for the saved configuration to be used.
  if (SaveConfig != 0 && ProfileInt(stored, ModelName, "SaveConfig", 0) != 0)
    LoadProfileConfig(stored);
  else if (storeDefaults)
    LoadDefaultConfig(profile);
  else
    ReadDefaultConfig();
}

bool CQZISPDoc::SelectModel(const std::string& model, Profile& profile) {
  std::lock_guard lock(mutex);
  // Both checks come before any assignment, so a refused model leaves the document unchanged.
  if (!DescriptionUsable(model)) return false;
  if (!FileExists(DescriptionPath(model))) return false;
  ModelName = model;
  LoadModelSettings();
  // CodeLength is clamped to the new ROM before ResetPageMaps, so the burn map never reaches past
  // the erase map.
  CodeLength = std::min(CodeLength, RomSize);
  LoadConfiguration(profile, true);
  ResetPageMaps();
  LoadDeviceDescription(ModelName, true);
  return true;
}

bool CQZISPDoc::SetUpFromProfile(Profile& profile, const ProfileOverrides& overrides,
                                 bool storeDefaults) {
  std::lock_guard lock(mutex);
  // The language and the production settings from one read of the profile.
  const IniText stored = profile.Read();
  // An override language wins; otherwise Settings/LANGID is used, with the locale's id as the
  // default.
  LangId = overrides.LangId ? *overrides.LangId
                            : static_cast<std::uint16_t>(
                                  ProfileInt(stored, "Settings", "LANGID", LangIdFromLocale()));
  SetStringLanguage(LanguageFromLangId(LangId));
  LoadProductionSettings(stored);
  Production.ReOpenFile = false;
  if (overrides.Model) ModelName = *overrides.Model;
  // The language and production settings taken above stay in place even when this returns false.
  if (!DescriptionUsable(ModelName)) return false;
  if (!FileExists(DescriptionPath(ModelName))) {
    if (overrides.ReportMissingModel)
      prompt().Message(
          Format(ByLang(LangId, "未知型号“%s”：找不到 %s。", "Unknown model \"%s\": %s not found."),
                 ModelName.c_str(), DescriptionPath(ModelName).c_str()));
    return false;
  }
  LoadModelSettings();
  LoadConfiguration(profile, storeDefaults);
  ResetImage();
  // The new image is empty, so ResetPageMaps marks the whole ROM for erase and nothing to burn.
  CodeLength = 0;
  ResetPageMaps();
  return true;
}

ProductionSettings CQZISPDoc::ProductionNow() const {
  std::lock_guard lock(mutex);
  return Production;
}

void CQZISPDoc::SetProduction(const ProductionSettings& settings) {
  std::lock_guard lock(mutex);
  Production = settings;
}

void CQZISPDoc::SetSaveConfig(bool on) {
  std::lock_guard lock(mutex);
  SaveConfig = on ? 1 : 0;
}

void CQZISPDoc::SetProtocol(int version) {
  // Any value other than 1 or 2 is ignored before locking, so nothing changes.
  if (version != 1 && version != 2) return;
  std::lock_guard lock(mutex);
  IspVersionSetting = version;
  Record.IspVersion = static_cast<std::uint8_t>(version);
}

void CQZISPDoc::SetVoltage(int item) {
  if (item < 0) return;
  std::lock_guard lock(mutex);
  Production.Vol = item;
  // Item 0 selects the 5.0 V supply byte; any other non-negative item selects 3.3 V.
  Record.PowerSelect = item == 0 ? kPowerSelect50 : kPowerSelect33;
}

void CQZISPDoc::SetPageMap(bool erase, const std::uint8_t map[8]) {
  std::lock_guard lock(mutex);
  std::memcpy(erase ? ErasePages : BurnPages, map, 8);
}

void CQZISPDoc::OptionBytes(std::size_t offset, std::uint8_t* out, std::size_t n) const {
  std::lock_guard lock(mutex);
  // The bound is written as a subtraction, so offset + n cannot overflow. Example: offset 8190
  // with n 2 passes, with n 3 nothing is copied and out stays untouched.
  if (offset > kOptionImageSize || n > kOptionImageSize - offset) return;
  std::memcpy(out, OptionImage + offset, n);
}

void CQZISPDoc::SetOptionByte(std::size_t offset, std::uint8_t value) {
  SetOptionBytes(offset, &value, 1);
}

void CQZISPDoc::SetOptionBytes(std::size_t offset, const std::uint8_t* bytes, std::size_t n) {
  std::lock_guard lock(mutex);
  if (offset > kOptionImageSize || n > kOptionImageSize - offset) return;
  std::memcpy(OptionImage + offset, bytes, n);
}

void CQZISPDoc::SetProtectionMasks(std::uint16_t movc, std::uint16_t iap) {
  std::lock_guard lock(mutex);
  MovcSelectionMask = movc;
  IapSelectionMask = iap;
  // ApplyProtection locks again; the recursive mutex allows this.
  ApplyProtection();
}

void CQZISPDoc::ApplyProtection() {
  std::lock_guard lock(mutex);
  WriteProtectionBytes(Settings.Series, {MovcSelectionMask, IapSelectionMask}, OptionImage);
}

void CQZISPDoc::SetSerialNumbers(const std::string& sn, const std::string& id) {
  std::lock_guard lock(mutex);
  SnText = sn;
  IdText = id;
  // Digit pair k fills byte 7-k, so the most significant pair lands at the highest offset. For
  // "0102030405060708", byte +7 gets 0x01 and byte +0 gets 0x08.
  for (std::size_t k = 0; k < 8; ++k) {
    const std::uint8_t s = HexPairValue(sn, 2 * k);
    OptionImage[option::kSerialNumber + 7 - k] = s;
    Record.SnValue[7 - k] = s;
    const std::uint8_t d = HexPairValue(id, 2 * k);
    OptionImage[option::kId + 7 - k] = d;
    Record.IdValue[7 - k] = d;
  }
}

void CQZISPDoc::SetSerialText(bool id, const std::string& text) {
  std::lock_guard lock(mutex);
  (id ? IdText : SnText) = text;
}

void CQZISPDoc::SetStep(bool id, std::int32_t step) {
  std::lock_guard lock(mutex);
  (id ? IdStep : SnStep) = step;
}

void CQZISPDoc::SetBurnLimit(std::uint32_t limit) {
  std::lock_guard lock(mutex);
  Record.BurnLimit = limit;
}

void CQZISPDoc::SetDownloadLimit(std::uint8_t limit, std::uint32_t now) {
  std::lock_guard lock(mutex);
  // The stamp uses the same layout as FinishImage's: the limit in byte 0 and the time in bytes
  // 1-4, least significant first.
  for (int i = 0; i < 4; ++i) CustomerBlock[1 + i] = static_cast<std::uint8_t>(now >> (8 * i));
  CustomerBlock[0] = limit;
}

void CQZISPDoc::TakeSnapshot(CycleSnapshot& s) const {
  std::lock_guard lock(mutex);
  // Compared, not tracked: the image is written from many places (an open,
  // the forms, a project), and a comparison is no dearer than the copy it
  // saves forty tasks each.
  if (!snapshotCode_ || !std::equal(CodeImage, CodeImage + kCodeImageSize, snapshotCode_->begin()))
    snapshotCode_ =
        std::make_shared<const std::vector<std::uint8_t>>(CodeImage, CodeImage + kCodeImageSize);
  // Every snapshot taken while the code stays the same shares this one vector.
  s.Code = snapshotCode_;
  s.RomSize = std::min<std::uint32_t>(RomSize, kCodeImageSize);
  std::memcpy(s.ErasePages, ErasePages, 8);
  std::memcpy(s.BurnPages, BurnPages, 8);
  std::memcpy(s.Option, OptionImage, sizeof s.Option);
  // Both lengths are clamped to the document's buffers, so a stored length larger than the buffer
  // cannot make the copy read past it.
  s.EepromLength = std::min<std::uint32_t>(EepromDataLength, kEepromDataSize);
  s.Eeprom.assign(EepromData, EepromData + s.EepromLength);
  s.ModelName = ModelName;
  s.FilePath = FilePath;
  s.LangId = LangId;
  s.IspVersion = IspVersionSetting;
  s.ModelId = Settings.Id;
  s.BaudRate = Settings.BaudRate;
  s.Settings = Production;
}

void CQZISPDoc::SerialArea(std::uint8_t out[option::kSerialAreaSize]) const {
  // This goes through OptionBytes, so it is locked and bounds-checked like any other option read.
  OptionBytes(option::kSerialNumber, out, option::kSerialAreaSize);
}

void CQZISPDoc::StoreCodeCrc(std::uint16_t crc) {
  std::lock_guard lock(mutex);
  option::SetCodeCrc(OptionImage, crc);
}

bool CQZISPDoc::FollowSerials(const std::uint8_t area[option::kSerialAreaSize], std::int32_t snStep,
                              std::int32_t idStep, Profile* profile, std::uint64_t order) {
  std::unique_lock lock(mutex);
  if (order != 0) {
    // An equal order is followed again; only an older one is skipped, and it still reports
    // success.
    if (order < followedOrder_) return true;
    followedOrder_ = order;
  }
  std::memcpy(OptionImage + option::kSerialNumber, area, option::kSerialAreaSize);
  std::memcpy(StoredSerials, area, option::kSerialAreaSize);
  // The live steps and their stored copies become equal, so these steps count as the series' own
  // and are not written back as changes.
  SnStep = StoredSnStep = snStep;
  IdStep = StoredIdStep = idStep;
  // What the customer form shows and stores back: the texts and the
  // record's copies agree with the option bytes.
  SnText = SerialHex(OptionImage + option::kSerialNumber);
  IdText = SerialHex(OptionImage + option::kId);
  std::memcpy(Record.SnValue, OptionImage + option::kSerialNumber, 8);
  std::memcpy(Record.IdValue, OptionImage + option::kId, 8);
  // The serial keys and steps are the store's copy, written by it in the
  // order of the commits. The file is written without holding the document:
  // the other tasks of a batch go on while it reaches the disk.
  if (!profile) return true;
  // The changes are collected under the lock; the unique_lock is then released, so the profile
  // write runs while other tasks use the document.
  const auto changes = ProfileConfigChanges(false);
  lock.unlock();
  return profile->Apply(changes);
}

std::string FormatPageList(const std::uint8_t map[8]) {
  std::string out;
  for (unsigned p = 0; p < kPageCount;) {
    if (!PageBit(map, p)) {
      ++p;
      continue;
    }
    unsigned q = p;
    while (q + 1 < kPageCount && PageBit(map, q + 1)) ++q;
    if (!out.empty()) out += ',';
    out += q == p ? std::to_string(p) : Format("%u-%u", p, q);
    p = q + 1;
  }
  return out.empty() ? "none" : out;
}

}  // namespace qzisp
