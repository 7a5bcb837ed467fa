#pragma once
// CQZISPDoc: the one document. It owns everything that will be written into a
// chip (code image, option image, EEPROM data), the device record of the
// selected model, the page selections and the serial number / ID settings.
//
// Threads: the UI thread (or the CLI's main thread) owns the document and is
// the only one that loads or resets it. Programming tasks take what they need
// under `mutex` (see the work layer); every write from elsewhere holds it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/profile.h"
#include "core/common/serial_number.h"
#include "core/device/device_record.h"
#include "core/image/document_events.h"
#include "core/image/file_status.h"
#include "core/image/option_layout.h"

namespace qzisp {

class CIniFile;
class IniText;
class Prompt;

// The production switches of profile section "Settings" that the tasks and
// the work panel read. The settings form writes each change here and to the
// profile at once.
struct ProductionSettings {
  std::int32_t Option = 1;         // "OPTION": erase and program the option area
  std::int32_t Vol = 0;            // "VOL": 0 = 5.0 V, 1 = 3.3 V
  std::int32_t PowerSupply = 0;    // "PowerSupply": keep the supply on after a cycle
  std::int32_t ReDL = 0;           // "ReDL": repeat cycles until stopped
  std::int32_t ReDLTime = 3;       // "ReDLTime": pause between repeated cycles, s
  std::int32_t FileStatus = 1;     // "FileStatus": reload and start on a file change
  std::int32_t ClearLog = 1;       // "ClearLog": clear a task's log before each cycle
  std::int32_t OffOnTime = 100;    // "OffOnTime": supply-off time of a power cycle, ms
  std::int32_t Administrator = 0;  // "Administrator": read-back buttons, engine extras
  // "ReOpenFile" is no profile key: it starts off in every run.
  bool ReOpenFile = false;
};

inline constexpr std::size_t kOptionImageSize = 8192;
inline constexpr std::size_t kEepromSectionSize = 256;
inline constexpr std::size_t kEepromDataSize = 2048;
inline constexpr std::size_t kCustomerBlockSize = 1206;  // 6 + 12 * 100
inline constexpr std::size_t kLoadBufferSize = 131072;
inline constexpr std::size_t kPageSize = 1024;
inline constexpr std::size_t kPageCount = 64;
// A project keeps a step as a 16-bit magnitude beside a sign flag, so no
// step beyond these can be saved; every place that takes a step refuses the
// others.
inline constexpr std::int32_t kMinStep = -65535;
inline constexpr std::int32_t kMaxStep = 65535;

// Page maps: one bit per 1 KiB page, page p is bit p%8 of byte p/8.
inline bool PageBit(const std::uint8_t* map, unsigned page) {
  return (map[page / 8] >> (page % 8)) & 1u;
}
inline void SetPageBit(std::uint8_t* map, unsigned page) {
  map[page / 8] = static_cast<std::uint8_t>(map[page / 8] | (1u << (page % 8)));
}
// The map as a list: "0-5,9", "none" when empty.
std::string FormatPageList(const std::uint8_t map[8]);

// Everything the document holds. An open or a model selection builds a
// new DocumentData aside and replaces the document's in one step, so a
// failed open leaves the document exactly as it was.
struct DocumentData {
  std::uint8_t CodeImage[kCodeImageSize] = {};
  std::uint8_t OptionImage[kOptionImageSize] = {};
  std::uint8_t EepromSection[kEepromSectionSize] = {};
  std::uint8_t EepromData[kEepromDataSize] = {};
  std::uint32_t EepromDataLength = 0;
  std::uint32_t RomSize = 0x3000;
  std::uint32_t CodeLength = 0;
  std::uint8_t ErasePages[8] = {};
  std::uint8_t BurnPages[8] = {};
  std::uint8_t ProjectBurnPages[10] = {};  // the map and 2 bytes cleared with it
  std::string ModelName = "QZ52R710T4";
  std::string ProjectModelName;  // the model the project reader starts from
  std::string ProgramDir;
  std::string FilePath;
  FileStatus Status;
  std::string WatchPath;  // the file the work panel reloads and watches
  std::string Title;
  std::string ProjectExt = "qzf";
  std::uint8_t PmFileVersion = 10;
  std::string SnText = "0000000000000000";
  std::string IdText = "0000000000000000";
  std::int32_t SnStep = 0;
  std::int32_t IdStep = 0;
  // The serial number and ID (option bytes 0x00-0x0F) as last read from or
  // handed back by their store. When the option bytes differ, someone set a
  // new start (a project, the command line) and the next task takes it to
  // the store before it reserves.
  std::uint8_t StoredSerials[16] = {};
  // The steps likewise: a step that differs from its stored copy was changed
  // on purpose (the customer form, a project, the command line) and goes to
  // the series; one that does not is the series' and is never written back.
  std::int32_t StoredSnStep = 0;
  std::int32_t StoredIdStep = 0;
  std::uint8_t ProjectPassword[4] = {};
  std::uint8_t CustomerBlock[kCustomerBlockSize] = {};
  std::uint16_t LangId = 2052;
  DeviceRecord Record{};
  DeviceModes Modes;
  std::uint16_t OptionSize = 0;
  ModelSettings Settings;
  // 1 except while a project is read, when it holds the project's IspVersion.
  std::uint8_t InterfaceSelector = 1;
  // The settings form's "save the configuration after each success" switch.
  std::int32_t SaveConfig = 1;
  // Protocol generation chosen for the model: 1 = ISP_V01, 2 = ISP_V02.
  std::int32_t IspVersionSetting = 2;
  // Flash groups (4 KiB each, bit k = group k) protected against MOVC
  // reads and against IAP erase/write.
  std::uint16_t MovcSelectionMask = 0;
  std::uint16_t IapSelectionMask = 0;

  ProductionSettings Production;

  // What the read-backs last read from a chip. The code buffer holds the
  // code area and the 4 KiB after it for any code size.
  std::uint8_t ReadEepromBuffer[2048] = {};
  std::uint8_t ReadCodeBuffer[kCodeImageSize + 4096] = {};
  std::uint8_t ReadOptionBuffer[384] = {};
};

// What one cycle programs, taken from the document when it connects.
struct CycleSnapshot {
  // The 64 KiB code image. Read only: the tasks of a batch share one copy
  // while the document's code stays the same. Empty, never null, before the
  // first snapshot.
  std::shared_ptr<const std::vector<std::uint8_t>> Code =
      std::make_shared<const std::vector<std::uint8_t>>();
  std::uint32_t RomSize = 0;
  std::uint8_t ErasePages[8] = {};
  std::uint8_t BurnPages[8] = {};
  std::uint8_t Option[256] = {};
  std::vector<std::uint8_t> Eeprom;
  std::uint32_t EepromLength = 0;
  std::string ModelName;
  std::string FilePath;
  std::uint16_t LangId = 2052;
  std::int32_t IspVersion = 2;
  std::uint32_t ModelId = 3;
  std::uint32_t BaudRate = 250000;
  ProductionSettings Settings;
};

class CQZISPDoc : public DocumentData {
 public:
  CQZISPDoc();
  CQZISPDoc(const CQZISPDoc&) = delete;
  CQZISPDoc& operator=(const CQZISPDoc&) = delete;

  // Where messages and questions go; the document never prints.
  void SetPrompt(Prompt* prompt);
  Prompt& prompt() const { return *prompt_; }
  void SetEvents(DocumentEvents* events);
  DocumentEvents& events() const { return *events_; }

  // --- operations for the front ends and the tasks ---
  // Each takes the document's lock itself; the forms, the work panel and the
  // CLI call these and never lock the document or edit its arrays.

  // Opens a HEX, BIN or project file, all or nothing: the file is read and
  // checked (its password included) into a new image aside, and only then
  // replaces the document's in one step, followed by the notices. A failed
  // open leaves code, EEPROM, option bytes, steps, maps and the file path as
  // they were, and has said why. A project brings its own model along.
  bool OpenImageFile(const std::string& path);
  // The same open of a file whose bytes are already in memory: path still
  // chooses the reader (.hex, .bin, .qzf) and names the document, contents
  // stand for the file. The fuzz targets open their inputs this way, through
  // the readers and checks every open goes through, without a file per input.
  bool OpenImageBytes(const std::string& path, std::string_view contents);

  // What the run may set over the profile's settings.
  struct ProfileOverrides {
    std::optional<std::string> Model;
    std::optional<std::uint16_t> LangId;
    // A model without a description file is refused with a message; the
    // desktop program's start-up stays silent and lets the operator pick.
    bool ReportMissingModel = true;
  };
  // Language, production settings and model from the profile (and the
  // overrides), the model's configuration by the SaveConfig rule, an empty
  // image. The model's defaults are stored as its configuration only when
  // storeDefaults. false, with a message, when the model has no description.
  bool SetUpFromProfile(Profile& profile, const ProfileOverrides& overrides, bool storeDefaults);
  // Selects a model: ModelSettings and ROM size, the configuration by the
  // SaveConfig rule (the saved one, else the description's defaults, which
  // are then stored), page maps for the new ROM size, the full description.
  // false, changing nothing, when the model has no description.
  bool SelectModel(const std::string& model, Profile& profile);
  // The SaveConfig rule alone, for the current model: the saved
  // configuration when both switches are on, else the defaults (stored
  // into the profile when storeDefaults).
  void LoadConfiguration(Profile& profile, bool storeDefaults);
  // Page maps as a load leaves them: every page of the ROM to erase, every
  // page below CodeLength to burn.
  void ResetPageMaps();

  ProductionSettings ProductionNow() const;
  void SetProduction(const ProductionSettings& settings);
  void SetSaveConfig(bool on);
  // 1 = ISP_V01, 2 = ISP_V02.
  void SetProtocol(int version);
  // 0 = 5.0 V, 1 = 3.3 V: the production setting and the record's supply byte.
  void SetVoltage(int item);
  void SetPageMap(bool erase, const std::uint8_t map[8]);

  // The option area by named offsets (core/image/option_layout.h).
  void OptionBytes(std::size_t offset, std::uint8_t* out, std::size_t n) const;
  void SetOptionByte(std::size_t offset, std::uint8_t value);
  void SetOptionBytes(std::size_t offset, const std::uint8_t* bytes, std::size_t n);
  // The selection masks, and the protection bytes (0x80-0xFF) built from
  // them in the layout of the model's family.
  void SetProtectionMasks(std::uint16_t movc, std::uint16_t iap);
  // Rebuilds the protection bytes from the selection masks. Every change of
  // the masks or the model does this, so whichever front end programs a
  // chip, it gets the same option area.
  void ApplyProtection();
  // The serial number and ID as 16 hexadecimal digits each (most significant
  // first), into the option area, the record and the texts.
  void SetSerialNumbers(const std::string& sn, const std::string& id);
  void SetSerialText(bool id, const std::string& text);
  void SetStep(bool id, std::int32_t step);
  void SetBurnLimit(std::uint32_t limit);
  void SetDownloadLimit(std::uint8_t limit, std::uint32_t now);

  // What one cycle programs, in one consistent state.
  void TakeSnapshot(CycleSnapshot& out) const;
  // The serial number and ID the next chip gets (16 bytes of the option
  // area), and the code CRC16 stored beside them.
  void SerialArea(std::uint8_t out[option::kSerialAreaSize]) const;
  void StoreCodeCrc(std::uint16_t crc);
  // The serial number, ID and steps as their store hands them out (16
  // bytes, the option area's layout): into the option area, StoredSerials,
  // the steps, the texts and the record. With a profile, the rest of the
  // model's configuration is stored too (the serial keys and steps are the
  // series store's copy, which it writes itself). The caller refreshes the views once it has let go
  // of its own locks. false when the configuration could not be stored.
  // order: the reservation's place among this process's (Reservation::Order);
  // the tasks of a batch hear of their reservations in any order, and one
  // older than a reservation followed already changes nothing. 0: always
  // followed (the series as stored).
  [[nodiscard]] bool FollowSerials(const std::uint8_t area[option::kSerialAreaSize],
                                   std::int32_t snStep, std::int32_t idStep, Profile* profile,
                                   std::uint64_t order = 0);

  // Runs f on the data under the lock, for readers that need several
  // fields from one state.
  template <class F>
  decltype(auto) Read(F&& f) const {
    std::lock_guard lock(mutex);
    return f(static_cast<const DocumentData&>(*this));
  }

  // --- image model ---
  // An empty image: Dll/set.dll read, and the full description of
  // ModelName. The second form takes the two files' text already read
  // (IniText::Parse of their bytes) instead of reading them; the fuzz
  // target feeds its input this way.
  void ResetImage();
  void ResetImage(const IniText& setDll, const IniText& description);
  void FinishImage();
  void UpdateOptionComplements();

  // --- model description ---
  // Full or partial load of MCU/<model>.dev. false, changing nothing, when
  // the description does not exist (or the name could leave MCU/). The
  // second form takes the description's text already read, not the file.
  bool LoadDeviceDescription(const std::string& model, bool full);
  bool LoadDeviceDescription(const std::string& model, const IniText& description, bool full);
  // Reads the ModelSettings of ModelName and takes RomSize from them; the
  // second form from the description's text already read.
  void LoadModelSettings();
  void LoadModelSettings(const IniText& description);

  // --- files ---
  bool ReadEepromFile(const std::string& path);
  // The same on bytes already in memory (path chooses the reader).
  bool ReadEepromBytes(const std::string& path, std::string_view contents);
  bool WriteImageFile(const std::string& path);

  std::string DescriptionPath(const std::string& model) const;

  // --- project files ---
  // Reads a plain (descrambled) project payload; path is the file the user
  // opened, for the project name. Fills the load buffer (kLoadBufferSize
  // bytes) with the project's code area.
  bool ReadProject(std::string_view payload, const std::string& path, std::uint8_t* loadBuffer);
  // Asks for the password when the loaded project carries one.
  bool CheckProjectPassword();
  // Questions, password, file choice, write, password log. false when the
  // save was cancelled or failed (the failure has been shown).
  bool SaveProjectAs();
  void PrepareRecordForSave();
  // The project file of the current buffers; false (and a message) when it
  // cannot be written.
  bool WriteProject(const std::string& path);
  // true when the entry was logged or there was nothing to log.
  bool AppendPasswordLog();
  // The unscrambled payload WriteProject stores; empty when the buffers
  // cannot be stored (sizes beyond the document's buffers).
  std::string ProjectPayload() const;

  // --- production settings (profile section "Settings") ---
  // Reads ProductionSettings, SaveConfig and the model name ("MCU"). The
  // profile is read once; the second form takes a profile already read
  // (Profile::Read), so that several readers share one read.
  void LoadProductionSettings(const Profile& profile);
  void LoadProductionSettings(const IniText& profile);

  // --- per-model configuration record (profile section ModelName) ---
  void LoadProfileConfig(const Profile& profile);
  void LoadProfileConfig(const IniText& profile);
  // withSerials false leaves the serial number, ID and step keys to the
  // series store, which writes its copy of them after every chip.
  bool SaveProfileConfig(Profile& profile, bool withSerials = true) const;
  // What SaveProfileConfig writes, read under the document's lock.
  std::vector<Profile::Change> ProfileConfigChanges(bool withSerials) const;
  // ReadDefaultConfig, then SaveProfileConfig without the serial keys.
  void LoadDefaultConfig(Profile& profile);
  // The operator's "restore the defaults": every setting of the model back
  // to its description's defaults except the serial series (serial number,
  // ID and their steps), which stays as the document follows it. A series
  // never goes back: that would program numbers twice. false when the
  // configuration could not be stored.
  [[nodiscard]] bool RestoreDefaultConfig(Profile& profile);
  // The model description's defaults, without storing them.
  void ReadDefaultConfig();

  // Guards the buffers against the programming tasks' workers. Recursive: the
  // UI thread holds it across a load, whose refresh reaches views that take
  // it again to store their values.
  mutable std::recursive_mutex mutex;
  // The copy of CodeImage the last snapshot handed out (under mutex).
  mutable std::shared_ptr<const std::vector<std::uint8_t>> snapshotCode_;
  // Tasks reserve their numbers side by side (shared), so that the series
  // store can write several reservations with one sync of its file; a
  // scanned number is made the series' start and reserved under the lock
  // alone (exclusive), so that no other task of this process takes it in
  // between.
  std::shared_mutex SerialMutex;

 private:
  // The Order of the last reservation followed (under mutex).
  std::uint64_t followedOrder_ = 0;
  // setDll, description: the files' text, or null to read the files.
  void ResetImageFrom(const IniText* setDll, const IniText* description);
  void ReadSetDll(const CIniFile& set);
  // The load of LoadDeviceDescription from the opened description of a
  // model whose name has been checked.
  void ApplyDescription(const std::string& model, const CIniFile& dev, bool full);
  // Reads ModelSettings and RomSize from the opened description.
  void TakeModelSettings(const CIniFile& description);
  // The project branch of an open: descramble, read, check the password;
  // fills the load buffer with the project's code area.
  // contents: the file's bytes when already read, else null (read from path).
  bool OpenProjectBranch(const std::string& path, const std::string_view* contents,
                         std::uint8_t* loadBuffer);
  bool OpenImage(const std::string& path, const std::string_view* contents);
  bool ReadEeprom(const std::string& path, const std::string_view* contents);
  // The open itself, run on a document aside; false when it failed (the
  // reason has been shown).
  bool OpenInPlace(const std::string& path, const std::string_view* contents);
  // The model a project names, as the model list offers it: the same name,
  // else the first listed model (from the second, wrapping round) that
  // starts with it, ignoring case. Empty when none does.
  std::string ModelForProject(const std::string& projectModel) const;
  // false, with a message naming the file and key, when the model's
  // description cannot be used (DescriptionProblem).
  bool DescriptionUsable(const std::string& model) const;
  // A document for building an open aside: this one's data, its prompt, no
  // notices. The one of the last open is taken again (GiveBack) when free:
  // a document of 150 KiB and its 128 KiB load buffer made and freed at
  // every open cost more than the open's own work. An open inside an open
  // (a reload while a password is asked) finds it taken and makes its own.
  std::unique_ptr<CQZISPDoc> Aside();
  void GiveBack(std::unique_ptr<CQZISPDoc> aside);

  Prompt* prompt_;
  DocumentEvents* events_;
  // An aside document's: the file's code before it goes into the image.
  std::vector<std::uint8_t> loadBuffer_;
  std::unique_ptr<CQZISPDoc> aside_;
};

}  // namespace qzisp
