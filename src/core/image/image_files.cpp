// Opening firmware files into the document and exporting the code image.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/common/crc16.h"
#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/ini_text.h"
#include "core/common/paths.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/hex_bin.h"
#include "core/image/option_area.h"
#include "core/image/qzisp_doc.h"

namespace qzisp {
namespace {

constexpr unsigned kStrBinReadFailed = 63;
constexpr unsigned kStrCodeTooLarge = 71;

// The record's supply byte for 3.3 V (5.0 V is 2).
constexpr std::uint8_t kPowerSelect33 = 1;

bool Contains(const std::string& path, const char* ext) {
  return path.find(ext) != std::string::npos;
}

// The two readers on a file or on its bytes already in memory.
ReadResult ReadHex(const std::string& path, const std::string_view* contents, std::uint8_t* buffer,
                   std::size_t size, Prompt& prompt) {
  return contents ? ParseHexText(*contents, buffer, size, prompt)
                  : ReadHexFile(path, buffer, size, prompt);
}
bool ReadBin(const std::string& path, const std::string_view* contents, std::uint8_t* buffer,
             std::size_t size) {
  if (!contents) return ReadBinFile(path, buffer, size);
  if (contents->size() > size) return false;  // as the file reader: longer than the buffer
  std::memcpy(buffer, contents->data(), contents->size());
  return true;
}

}  // namespace

bool CQZISPDoc::OpenImageFile(const std::string& path) {
  return OpenImage(path, nullptr);
}

bool CQZISPDoc::OpenImageBytes(const std::string& path, std::string_view contents) {
  return OpenImage(path, &contents);
}

bool CQZISPDoc::OpenImage(const std::string& path, const std::string_view* contents) {
  // The path is remembered in the profile as the model's last file; a line
  // break in it would end that line and turn the rest of the name into
  // entries of their own.
  if (!IniValueOk(path)) {
    prompt().Message(Format(ByLang(LangId, "文件名含有换行或控制字符，不能使用：“%s”",
                                   "The file name contains a line break or control character "
                                   "and cannot be used: \"%s\""),
                            EscapeControls(path).c_str()));
    return false;
  }
  // The lock is held for the whole open, the password question included:
  // a task takes its snapshot either before the open or after it, never
  // from a half-replaced document.
  std::lock_guard lock(mutex);
  std::unique_ptr<CQZISPDoc> next = Aside();
  const bool opened = next->OpenInPlace(path, contents);
  if (!opened) {
    GiveBack(std::move(next));
    return false;
  }
  // Only a project replaces the option bytes the forms show. Its
  // protection bytes become the selection (where its family has a layout),
  // and the bytes are built again from it, as after any change.
  const bool project = Contains(path, ".qzf");
  if (project)
    if (const auto masks =
            ReadProtectionMasks(next->Modes.McuSeries, next->Record.FlashSize, next->OptionImage)) {
      next->MovcSelectionMask = masks->Movc;
      next->IapSelectionMask = masks->Iap;
    }
  next->ApplyProtection();
  static_cast<DocumentData&>(*this) = std::move(static_cast<DocumentData&>(*next));
  GiveBack(std::move(next));
  events().TitleChanged();
  if (project) events().OptionLoad();
  events().Refresh();
  return true;
}

bool CQZISPDoc::OpenInPlace(const std::string& path, const std::string_view* contents) {
  std::vector<std::uint8_t>& load = loadBuffer_;
  load.assign(kLoadBufferSize, 0);
  CodeLength = 0;
  ResetImage();

  const bool isHex = Contains(path, ".hex");
  const bool isBin = Contains(path, ".bin");
  // A name no reader takes (FW.HEX: the rule is case-sensitive) loads as an
  // empty image; but a file that is not there or cannot be read is a failed
  // open, whatever its name.
  if (!isHex && !isBin && !Contains(path, ".qzf") && !contents) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
      prompt().Message(
          Format(ByLang(LangId, "无法打开文件“%s”：%s", "Cannot open the file \"%s\": %s"),
                 path.c_str(), std::strerror(errno)));
      return false;
    }
    ::close(fd);
  }
  if (isHex) {
    ReadResult r = ReadHex(path, contents, load.data(), load.size(), prompt());
    // Record addresses are 16 bits, so a HEX file cannot overrun the load buffer.
    if (r != ReadResult::Ok) return false;
  }
  if (isBin && !ReadBin(path, contents, load.data(), load.size())) {
    prompt().Message(LoadString(kStrBinReadFailed));
    return false;
  }
  const bool isProject = Contains(path, ".qzf");
  if (isProject) {
    if (!OpenProjectBranch(path, contents, load.data())) return false;
    // The project's code and option area are laid out for its own model:
    // follow it, or the code would be cut to another model's ROM size.
    if (!ProjectModelName.empty() && ProjectModelName != ModelName) {
      const std::string model = ModelForProject(ProjectModelName);
      if (model.empty()) {
        prompt().Message(Format(ByLang(LangId, "项目的型号“%s”没有型号描述文件，未打开项目。",
                                       "The project's model \"%s\" has no model description; the "
                                       "project was not opened."),
                                ProjectModelName.c_str()));
        return false;
      }
      if (!DescriptionUsable(model)) return false;
      ModelName = model;
    }
    LoadModelSettings();
    // A project brings its protocol generation and supply voltage along.
    if (Record.IspVersion == 1 || Record.IspVersion == 2) IspVersionSetting = Record.IspVersion;
    Production.Vol = Record.PowerSelect == kPowerSelect33 ? 1 : 0;
  }

  CodeLength = static_cast<std::uint32_t>(UsedLength(load.data(), load.size()));
  if (CodeLength > RomSize) {
    prompt().Message(FormatText(LoadString(kStrCodeTooLarge).c_str(), CodeLength));
    return false;
  }

  ResetPageMaps();
  if (!isBin && !isHex) {
    // A project carries its own program map and code area.
    std::memcpy(BurnPages, ProjectBurnPages, sizeof BurnPages);
    std::memcpy(CodeImage, load.data(), std::min<std::size_t>(RomSize, kCodeImageSize));
  } else {
    std::memset(ProjectBurnPages, 0, sizeof ProjectBurnPages);
    for (unsigned p = 0; p < kPageCount && p * kPageSize < CodeLength; ++p) {
      const std::uint8_t* page = load.data() + p * kPageSize;
      if (UsedLength(page, kPageSize) == 0) continue;
      SetPageBit(ProjectBurnPages, p);
      SetPageBit(BurnPages, p);
      std::memcpy(CodeImage + p * kPageSize, page, kPageSize);
      Record.PageCrc[p] = Crc16(0, CodeImage + p * kPageSize, kPageSize);
    }
    FinishImage();
  }

  FilePath = path;
  Status = FileStatus{};
  Status.FullName = path;
  if (contents)
    Status.Size = contents->size();
  else
    GetFileStatus(path, Status);
  WatchPath = FilePath;
  Title = FileNamePart(path);
  return true;
}

std::string CQZISPDoc::ModelForProject(const std::string& projectModel) const {
  const std::vector<std::string> models = ListModels(ProgramDir);
  for (const std::string& m : models)
    if (EqualsNoCase(m, projectModel)) return m;
  const std::size_t n = models.size();
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string& m = models[k % n];
    if (m.size() >= projectModel.size() &&
        EqualsNoCase(m.substr(0, projectModel.size()), projectModel))
      return m;
  }
  return {};
}

bool CQZISPDoc::ReadEepromFile(const std::string& path) {
  return ReadEeprom(path, nullptr);
}

bool CQZISPDoc::ReadEepromBytes(const std::string& path, std::string_view contents) {
  return ReadEeprom(path, &contents);
}

bool CQZISPDoc::ReadEeprom(const std::string& path, const std::string_view* contents) {
  std::lock_guard lock(mutex);
  std::vector<std::uint8_t> buffer(kEepromDataSize, 0);
  if (Contains(path, ".hex")) {
    ReadResult r = ReadHex(path, contents, buffer.data(), buffer.size(), prompt());
    if (r == ReadResult::Failed) return false;
    if (r == ReadResult::TooLarge) {
      prompt().Message(LoadString(kStrBinReadFailed));
      return false;
    }
  }
  if (Contains(path, ".bin") && !ReadBin(path, contents, buffer.data(), buffer.size())) {
    prompt().Message(LoadString(kStrBinReadFailed));
    return false;
  }
  // Only now that the file was read whole does it replace the EEPROM data, so
  // a bad file leaves what was loaded before.
  EepromDataLength = static_cast<std::uint32_t>(UsedLength(buffer.data(), 1024));
  std::memset(EepromData, 0, sizeof EepromData);
  std::memcpy(EepromData, buffer.data(), EepromDataLength);
  events().Refresh();
  return true;
}

bool CQZISPDoc::WriteImageFile(const std::string& path) {
  const bool isBin = Contains(path, ".bin");
  const bool isHex = Contains(path, ".hex");
  const std::uint32_t size = RomSize <= kCodeImageSize ? RomSize : kCodeImageSize;
  if (!isBin && !isHex) {
    prompt().Message(
        Format(ByLang(LangId, "无法导出“%s”：文件名须含 .bin 或 .hex。",
                      "Cannot export \"%s\": the file name must contain .bin or .hex."),
               path.c_str()));
    return false;
  }
  bool ok = true;
  if (isBin)
    ok = WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(CodeImage), size));
  if (ok && isHex) ok = WriteFileAtomic(path, FormatHex(CodeImage, size));
  if (!ok) {
    prompt().Message(
        Format(ByLang(LangId, "无法写入文件“%s”：%s", "Cannot write the file \"%s\": %s"),
               path.c_str(), std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace qzisp
