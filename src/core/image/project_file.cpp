// Project files: opening (the project branch of OpenImageFile), saving, and
// the password log. Projects are decoded in memory; no plain copy of a
// project is ever written to disk.
#include "core/image/project_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <random>

#include "core/common/bytes.h"
#include "core/common/crc16.h"
#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/common/text_encoding.h"
#include "core/common/time_format.h"
#include "core/image/option_layout.h"
#include "core/image/qzisp_doc.h"

namespace qzisp {
namespace {

constexpr unsigned kStrEmptyCode = 15;
constexpr unsigned kStrOpenFailed = 64;
constexpr unsigned kStrCrcFailed = 67;
constexpr unsigned kStrEepromFailed = 68;
constexpr unsigned kStrOptionFailed = 69;
constexpr unsigned kStrCodeFailed = 70;
constexpr unsigned kStrAskPassword = 78;

// The key header stores key bytes 1-7 and 8-15 shifted by these offsets.
constexpr std::uint8_t kKeyShiftLow = 0x3C;
constexpr std::uint8_t kKeyShiftHigh = 0xC6;

// Older projects kept the record's 0x1B4-0x1E9 at 0x048 and marked that
// with 0x60 at 0x07D.
constexpr std::size_t kOldLayoutMark = 0x07D;
constexpr std::uint8_t kOldLayoutValue = 0x60;
constexpr std::size_t kOldLayoutFrom = 0x048;
constexpr std::size_t kOldLayoutTo = 0x1B4;
constexpr std::size_t kOldLayoutSize = 54;
// ... and AdapterInfo at the start of the EEPROM section, CodeEnd at 0xF3.
constexpr std::size_t kOldCodeEndInSection = 0xF3;

constexpr std::size_t kCustomerHeaderSize = 6;
constexpr std::size_t kCustomerEntrySize = 12;

const char* PasswordTitle(std::uint16_t langId) {
  return ByLang(langId, "请输入密码", "Please input a password");
}

// Reads a payload front to back; a short read is a result, not an error.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view data) : data_(data) {}
  std::size_t Read(void* dst, std::size_t n) {
    const std::size_t k = std::min(n, data_.size() - pos_);
    if (k) std::memcpy(dst, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

std::uint16_t ComputeRecordCrc(const DeviceRecord& r) {
  return Crc16(0, r.Bytes(), offsetof(DeviceRecord, RecordCrc));
}

// Each byte taken as one character (U+0000-U+00FF).
std::string BytesAsCharacters(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- format helpers ---

std::string DescrambleProject(std::string_view file) {
  if (file.empty() || static_cast<std::uint8_t>(file[0]) <= 1) return std::string(file);
  if (file.size() < kProjectKeySize) return {};
  ProjectKey k;
  for (std::size_t i = 0; i < kProjectKeySize; ++i) {
    const auto s = static_cast<std::uint8_t>(file[i]);
    k[i] = i == 0  ? s
           : i < 8 ? static_cast<std::uint8_t>(s - kKeyShiftLow)
                   : static_cast<std::uint8_t>(s - kKeyShiftHigh);
  }
  std::string payload(file.substr(kProjectKeySize));
  for (std::size_t j = 0; j < payload.size(); ++j)
    payload[j] = static_cast<char>(static_cast<std::uint8_t>(payload[j]) ^ k[j % kProjectKeySize]);
  return payload;
}

std::string ScrambleProject(std::string_view payload, const ProjectKey& k) {
  std::string out(kProjectKeySize + payload.size(), '\0');
  for (std::size_t i = 0; i < kProjectKeySize; ++i) {
    const std::uint8_t s = i == 0  ? k[0]
                           : i < 8 ? static_cast<std::uint8_t>(k[i] + kKeyShiftLow)
                                   : static_cast<std::uint8_t>(k[i] + kKeyShiftHigh);
    out[i] = static_cast<char>(s);
  }
  for (std::size_t j = 0; j < payload.size(); ++j)
    out[kProjectKeySize + j] =
        static_cast<char>(static_cast<std::uint8_t>(payload[j]) ^ k[j % kProjectKeySize]);
  return out;
}

ProjectKey NewProjectKey() {
  // Seeded from the system's entropy as well as the clock, so that two saves
  // within one second still get different keys.
  std::random_device rd;
  std::seed_seq seed{rd(), rd(), static_cast<unsigned>(std::time(nullptr))};
  std::mt19937 gen(seed);
  ProjectKey k;
  for (auto& b : k) b = static_cast<std::uint8_t>(gen() & 0xFF);
  // 0 and 1 in the first byte mark a plain payload.
  if (k[0] <= 1) k[0] = 0x18;
  return k;
}

PasswordBytes PasswordBytesFromText(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (digits.size() == 8) break;
    if (HexDigit(c) >= 0) digits += c;
  }
  PasswordBytes out{};
  for (std::size_t i = 0; i < 4 && 2 * i < digits.size(); ++i) {
    unsigned v = static_cast<unsigned>(HexDigit(digits[2 * i]));
    if (2 * i + 1 < digits.size()) v = v * 16 + static_cast<unsigned>(HexDigit(digits[2 * i + 1]));
    out[i] = static_cast<std::uint8_t>(v);
  }
  return out;
}

std::uint8_t HexPairValue(std::string_view text, std::size_t pos) {
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + 2 && i < text.size(); ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) break;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint8_t>(v);
}

std::string PrependLogEntry(std::string_view entry, std::string_view oldLog) {
  std::string out(entry);
  out += "\r\n";
  std::size_t lines = 1, pos = 0;
  while (pos < oldLog.size() && lines < kPasswordLogMaxLines) {
    std::size_t nl = oldLog.find('\n', pos);
    std::string_view line = oldLog.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line;
    out += "\r\n";
    ++lines;
    pos = nl == std::string_view::npos ? oldLog.size() : nl + 1;
  }
  return out;
}

// --- opening ---

bool CQZISPDoc::OpenProjectBranch(const std::string& path, const std::string_view* contents,
                                  std::uint8_t* loadBuffer) {
  if (contents) {
    if (!ReadProject(DescrambleProject(contents->substr(0, kMaxProjectFileSize)), path, loadBuffer))
      return false;
    return CheckProjectPassword();
  }
  std::string file;
  // At most kMaxProjectFileSize bytes: a project never reaches further, so a
  // huge file costs no more memory than a real one.
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    // Saying nothing here would leave the user without any reason.
    prompt().Message(LoadString(kStrOpenFailed));
    return false;
  }
  ::close(fd);
  if (!ReadFileHead(path, file, kMaxProjectFileSize)) {
    prompt().Message(Format("CFileException:%d", errno));
    return false;
  }
  // Nothing of the project reaches the views before its password was given.
  if (!ReadProject(DescrambleProject(file), path, loadBuffer)) return false;
  return CheckProjectPassword();
}

bool CQZISPDoc::ReadProject(std::string_view payload, const std::string& path,
                            std::uint8_t* loadBuffer) {
  ProjectModelName.clear();
  PayloadReader in(payload);
  std::uint8_t* rec = Record.Bytes();

  if (in.Read(rec, sizeof Record) < sizeof Record) {
    prompt().Message(LoadString(kStrOpenFailed));
    return false;
  }
  if (rec[kOldLayoutMark] == kOldLayoutValue)
    std::memmove(rec + kOldLayoutTo, rec + kOldLayoutFrom, kOldLayoutSize);

  // A record from another file version may be laid out differently inside
  // the CRC range, so its CRC is not judged.
  if (PmFileVersion != Record.FileVersion) {
    Record.FileVersion = PmFileVersion;
  } else if (std::uint16_t crc = ComputeRecordCrc(Record); crc != Record.RecordCrc) {
    prompt().Message(LoadString(kStrCrcFailed));
    Record.RecordCrc = crc;
  }

  if (Record.ProjectNameLength == 0) {
    std::string name = FileNamePart(path);
    const auto dot = name.rfind('.');
    name = dot == std::string::npos ? std::string() : name.substr(0, dot);
    const auto chars = SplitUtf8(name);
    const bool wide =
        std::any_of(chars.begin(), chars.end(), [](const Utf8Char& c) { return c.cp > 0x80; });
    const std::size_t keep = std::min<std::size_t>(chars.size(), wide ? 15 : 31);
    if (keep < chars.size()) name.resize(chars[keep].pos);
    const std::string gbk = Utf8ToGbk(name);
    std::memset(Record.ProjectName, 0, sizeof Record.ProjectName);
    std::memcpy(Record.ProjectName, gbk.data(), std::min(gbk.size(), sizeof Record.ProjectName));
    Record.ProjectNameLength = static_cast<std::uint8_t>(
        std::count_if(std::begin(Record.ProjectName), std::end(Record.ProjectName),
                      [](std::uint8_t b) { return b != 0; }));
  }

  const std::size_t nameLength =
      std::min<std::size_t>(Record.ModelNameLength, sizeof Record.ModelNameBytes);
  ProjectModelName = BytesAsCharacters(Record.ModelNameBytes, nameLength);
  std::memcpy(ProjectBurnPages, Record.ProgramMap, sizeof Record.ProgramMap);

  if (in.Read(EepromSection, sizeof EepromSection) < sizeof EepromSection) {
    prompt().Message(LoadString(kStrEepromFailed));
    return false;
  }
  for (std::size_t i = 0; i < kAdapterInfoSize; ++i) {
    if (EepromSection[i] == 0) continue;
    rec[kAdapterInfoOffset + i] = EepromSection[i];
    EepromSection[i] = 0;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint8_t& b = EepromSection[kOldCodeEndInSection + i];
    if (b == 0) continue;
    rec[offsetof(DeviceRecord, CodeEnd) + i] = b;
    b = 0;
  }

  // The project's model decides the sizes of the option and code areas; a
  // project saved for interface 0 keeps the boot area in its flash size.
  InterfaceSelector = Record.IspVersion;
  LoadDeviceDescription(ProjectModelName, false);
  InterfaceSelector = 1;

  if (OptionSize > kOptionImageSize || in.Read(OptionImage, OptionSize) < OptionSize) {
    prompt().Message(LoadString(kStrOptionFailed));
    return false;
  }
  std::memcpy(OptionImage + option::kSerialNumber, Record.SnValue, sizeof Record.SnValue);
  std::memcpy(OptionImage + option::kId, Record.IdValue, sizeof Record.IdValue);
  SnStep = (Record.ModeFlags & kSnIncMode) ? Record.SN_STEP : -std::int32_t{Record.SN_STEP};
  IdStep = (Record.ModeFlags & kIdIncMode) ? Record.ID_STEP : -std::int32_t{Record.ID_STEP};
  // A project's steps go to the series as a change, but a step of 0 (a
  // fixed value) in a project does not stop a series that is counting:
  // every chip after it would get one number.
  if (SnStep == 0) SnStep = StoredSnStep;
  if (IdStep == 0) IdStep = StoredIdStep;

  // The code area must fit the code image, not only the load buffer: the
  // open copies it there.
  if (Record.FlashSize > kCodeImageSize ||
      in.Read(loadBuffer, Record.FlashSize) < Record.FlashSize) {
    prompt().Message(LoadString(kStrCodeFailed));
    return false;
  }

  if (std::uint16_t crc = ComputeRecordCrc(Record); crc != Record.RecordCrc) {
    prompt().Message(LoadString(kStrCrcFailed));
    Record.RecordCrc = crc;
  }

  std::memset(CustomerBlock, 0, sizeof CustomerBlock);
  in.Read(CustomerBlock, kCustomerHeaderSize);
  const std::size_t entries = CustomerBlock[5];
  if (entries > kMaxCustomerEntries) {
    prompt().Message(ByLang(LangId, "读取烧录文件客户信息失败",
                            "Failed to read customer information of burning file"));
    return false;
  }
  in.Read(CustomerBlock + kCustomerHeaderSize, kCustomerEntrySize * entries);

  std::memset(ProjectPassword, 0, sizeof ProjectPassword);
  in.Read(ProjectPassword, sizeof ProjectPassword);
  return true;
}

bool CQZISPDoc::CheckProjectPassword() {
  if (UsedLength(ProjectPassword, sizeof ProjectPassword) == 0) return true;
  const auto text = prompt().AskPassword(PasswordTitle(LangId));
  if (!text) return false;
  const PasswordBytes entered = PasswordBytesFromText(*text);
  if (std::memcmp(entered.data(), ProjectPassword, sizeof ProjectPassword) == 0) return true;
  prompt().Message(ByLang(LangId, "密码错误,请重新加载", "Password error, please reload"));
  return false;
}

// --- saving ---

bool CQZISPDoc::SaveProjectAs() {
  const std::string filter =
      Format("Program File(*.%s)|*.%s||", ProjectExt.c_str(), ProjectExt.c_str());
  const std::string proposed = ProjectModelName;

  const std::uint32_t rom = std::min<std::uint32_t>(RomSize, kCodeImageSize);
  if ((rom == 0 || Crc16(0, CodeImage, rom) == 0) && !prompt().AskYesNo(LoadString(kStrEmptyCode)))
    return false;

  std::memset(ProjectPassword, 0, sizeof ProjectPassword);
  if (prompt().AskYesNo(LoadString(kStrAskPassword))) {
    // A mistyped password would lock the project for good: it is typed a
    // second time and taken only when both agree. Cancel saves without one.
    for (;;) {
      const auto text = prompt().AskPassword(PasswordTitle(LangId));
      if (!text) break;
      const auto again =
          prompt().AskPassword(ByLang(LangId, "请再次输入密码", "Please input the password again"));
      if (!again) break;
      const PasswordBytes bytes = PasswordBytesFromText(*text);
      if (bytes == PasswordBytesFromText(*again)) {
        std::memcpy(ProjectPassword, bytes.data(), bytes.size());
        break;
      }
      prompt().Message(ByLang(LangId, "两次输入的密码不一致", "The two passwords differ"));
    }
  }
  Record.IspVersion = IspVersionSetting == 1 ? 1 : 2;
  PrepareRecordForSave();

  const auto chosen = prompt().ChooseSaveFile(proposed, filter);
  if (!chosen) return false;
  // A project that was not written is not logged: the log would name a
  // password that protects nothing.
  if (!WriteProject(*chosen)) return false;
  return AppendPasswordLog();
}

void CQZISPDoc::PrepareRecordForSave() {
  auto magnitude = [](std::int32_t step) {
    const auto u = static_cast<std::uint32_t>(step);
    return static_cast<std::uint16_t>(step < 0 ? 0u - u : u);
  };
  auto setFlag = [this](std::uint8_t bit, bool on) {
    Record.ModeFlags =
        static_cast<std::uint8_t>(on ? (Record.ModeFlags | bit) : (Record.ModeFlags & ~bit));
  };
  setFlag(kSnIncMode, SnStep >= 0);
  Record.SN_STEP = magnitude(SnStep);
  setFlag(kIdIncMode, IdStep >= 0);
  Record.ID_STEP = magnitude(IdStep);

  for (std::size_t k = 0; k < 8; ++k) {
    const std::uint8_t sn = HexPairValue(SnText, 2 * k);
    Record.SnValue[7 - k] = sn;
    OptionImage[option::kSerialNumber + 7 - k] = sn;
    const std::uint8_t id = HexPairValue(IdText, 2 * k);
    Record.IdValue[7 - k] = id;
    OptionImage[option::kId + 7 - k] = id;
  }

  const std::uint32_t flash = std::min<std::uint32_t>(Record.FlashSize, kCodeImageSize);
  const std::uint16_t codeCrc = Crc16(0, CodeImage, flash);
  option::SetCodeCrc(OptionImage, codeCrc);
  Record.RecordCrc = ComputeRecordCrc(Record);
}

std::string CQZISPDoc::ProjectPayload() const {
  const std::size_t entries = CustomerBlock[5];
  if (OptionSize > kOptionImageSize || Record.FlashSize > kCodeImageSize ||
      entries > kMaxCustomerEntries)
    return {};
  auto bytes = [](const void* p, std::size_t n) {
    return std::string_view(static_cast<const char*>(p), n);
  };
  std::string payload;
  payload.reserve(sizeof Record + sizeof EepromSection + OptionSize + Record.FlashSize +
                  kCustomerHeaderSize + kCustomerEntrySize * entries + sizeof ProjectPassword);
  payload += bytes(Record.Bytes(), sizeof Record);
  payload += bytes(EepromSection, sizeof EepromSection);
  payload += bytes(OptionImage, OptionSize);
  payload += bytes(CodeImage, Record.FlashSize);
  payload += bytes(CustomerBlock, kCustomerHeaderSize + kCustomerEntrySize * entries);
  payload += bytes(ProjectPassword, sizeof ProjectPassword);
  return payload;
}

bool CQZISPDoc::WriteProject(const std::string& path) {
  const std::string payload = ProjectPayload();
  if (payload.empty()) {
    prompt().Message(
        ByLang(LangId, "项目数据超出程序的缓冲区，未保存项目文件。",
               "The project data exceed the program's buffers; the project was not saved."));
    return false;
  }
  // A project stores FlashSize bytes of code: anything beyond would be lost
  // without a word, and the stored code CRC would cover only what is left.
  if (const std::size_t used = UsedLength(CodeImage, kCodeImageSize); used > Record.FlashSize) {
    prompt().Message(Format(
        ByLang(LangId, "代码（0x%zX 字节）超出型号“%s”的代码区（0x%X 字节），未保存项目文件。",
               "The code (0x%zX bytes) reaches beyond the code area of model \"%s\" (0x%X "
               "bytes); the project was not saved."),
        used, ProjectModelName.c_str(), Record.FlashSize));
    return false;
  }
  if (!WriteFileAtomic(path, ScrambleProject(payload, NewProjectKey()))) {
    const int error = errno;
    prompt().Message(
        Format(ByLang(LangId, "无法创建项目文件“%s”：%s。项目未保存。",
                      "Cannot create the project file \"%s\": %s. The project was not saved."),
               path.c_str(), std::strerror(error)));
    return false;
  }
  return true;
}

bool CQZISPDoc::AppendPasswordLog() {
  const std::size_t count = Modes.McuSeries == 0 ? 8 : 4;
  if (UsedLength(OptionImage + option::kChipPassword, count) == 0) return true;

  std::string entry =
      FormatLocalTime(std::time(nullptr)) + "\t<---->\t" + ProjectModelName + "\t<---->\t";
  for (std::size_t i = 0; i < count; ++i)
    entry += Format("%02X", OptionImage[option::kChipPassword + i]);

  const std::string path = PasswordLogPath(ProgramDir, kPasswordLogName);
  // Two instances saving at once must not drop each other's entry.
  FileLock lock(path, FileLock::Exclusive);
  std::string old;
  bool ok = ReadWholeFile(path, old) || errno == ENOENT;
  if (ok) ok = WriteFileAtomic(path, PrependLogEntry(entry, old));
  if (!ok) {
    const int error = errno;
    prompt().Message(Format(
        ByLang(LangId, "无法写入密码记录文件“%s”：%s。项目文件已保存，但其密码未记录。",
               "Cannot write the password log \"%s\": %s. The project file was saved, but its "
               "password was not logged."),
        path.c_str(), std::strerror(error)));
    return false;
  }
  return true;
}

}  // namespace qzisp
