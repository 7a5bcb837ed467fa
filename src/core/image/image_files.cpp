// Opening firmware files into the document and exporting the code image.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/image/crc16.h"
#include "core/image/hex_bin.h"
#include "core/image/qzisp_doc.h"

namespace qzisp {
namespace {

constexpr unsigned kStrBinReadFailed = 63;
constexpr unsigned kStrCodeTooLarge = 71;

bool Contains(const std::string& path, const char* ext) {
  return path.find(ext) != std::string::npos;
}

}  // namespace

bool CQZISPDoc::OpenImageFile(const std::string& path) {
  // A programming task takes its snapshot either before or after the load.
  std::lock_guard lock(mutex);
  std::vector<std::uint8_t> load(kLoadBufferSize, 0);
  CodeLength = 0;
  ResetImage();

  const bool isHex = Contains(path, ".hex");
  const bool isBin = Contains(path, ".bin");
  // A name no reader takes (FW.HEX: the rule is case-sensitive) loads as an
  // empty image; but a file that is not there or cannot be read is a failed
  // open, whatever its name.
  if (!isHex && !isBin && !Contains(path, ".qzf")) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      prompt().Message(Format(ByLang(LangId, "无法打开文件“%s”：%s", "Cannot open the file \"%s\": %s"),
                              path.c_str(), std::strerror(errno)));
      return false;
    }
    ::close(fd);
  }
  if (isHex) {
    ReadResult r = ReadHexFile(path, load.data(), load.size(), prompt());
    // Record addresses are 16 bits, so a HEX file cannot overrun the load buffer.
    if (r != ReadResult::Ok) return false;
  }
  if (isBin && !ReadBinFile(path, load.data(), load.size())) {
    prompt().Message(LoadString(kStrBinReadFailed));
    return false;
  }
  if (Contains(path, ".qzf") && !OpenProjectBranch(path, load.data())) return false;

  CodeLength = static_cast<std::uint32_t>(UsedLength(load.data(), load.size()));
  if (CodeLength > RomSize) {
    prompt().Message(FormatText(LoadString(kStrCodeTooLarge).c_str(), CodeLength));
    return false;
  }

  std::memset(ErasePages, 0, sizeof ErasePages);
  std::memset(BurnPages, 0, sizeof BurnPages);
  for (unsigned p = 0; p < kPageCount; ++p) {
    if (p * kPageSize < RomSize) SetPageBit(ErasePages, p);
    if (p * kPageSize < CodeLength) SetPageBit(BurnPages, p);
  }

  if (!isBin && !isHex) {
    // A project carries its own program map and code area.
    std::memcpy(BurnPages, ProjectBurnPages, sizeof BurnPages);
    std::memcpy(CodeImage, load.data(), RomSize);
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
  GetFileStatus(path, Status);
  WatchPath = FilePath;
  Title = FileNamePart(path);
  events().TitleChanged();
  events().Refresh();
  return true;
}

bool CQZISPDoc::ReadEepromFile(const std::string& path) {
  std::lock_guard lock(mutex);
  std::vector<std::uint8_t> buffer(kEepromDataSize, 0);
  if (Contains(path, ".hex")) {
    ReadResult r = ReadHexFile(path, buffer.data(), buffer.size(), prompt());
    if (r == ReadResult::Failed) return false;
    if (r == ReadResult::TooLarge) {
      prompt().Message(LoadString(kStrBinReadFailed));
      return false;
    }
  }
  if (Contains(path, ".bin") && !ReadBinFile(path, buffer.data(), buffer.size())) {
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
    prompt().Message(Format(ByLang(LangId, "无法导出“%s”：文件名须含 .bin 或 .hex。",
                                   "Cannot export \"%s\": the file name must contain .bin or .hex."),
                            path.c_str()));
    return false;
  }
  bool ok = true;
  if (isBin) ok = WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(CodeImage), size));
  if (ok && isHex) ok = WriteFileAtomic(path, FormatHex(CodeImage, size));
  if (!ok) {
    prompt().Message(Format(ByLang(LangId, "无法写入文件“%s”：%s", "Cannot write the file \"%s\": %s"),
                            path.c_str(), std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace qzisp
