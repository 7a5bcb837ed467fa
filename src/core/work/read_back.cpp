// Reading code, option area and EEPROM back from a chip, and saving the code
// read. The texts are the same in both languages.
#include "core/work/read_back.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/common/file_io.h"
#include "core/common/format.h"
#include "core/common/prompt.h"
#include "core/common/string_table.h"
#include "core/common/time_format.h"
#include "core/image/hex_bin.h"
#include "core/protocol/qz_comm.h"
#include "core/work/programming_task.h"

namespace qzisp {
namespace {

struct ReadTexts {
  const char* start;
  const char* failed;
  const char* done;
};

constexpr ReadTexts kEepromTexts = {"开始读EEPROM...", "读EEPROM失败.", "读EEPROM成功."};
constexpr ReadTexts kCodeTexts = {"开始读CODE...", "读CODE失败.", "读CODE成功."};
constexpr ReadTexts kOptionTexts = {"开始读OPTION...", "读OPTION失败.", "读OPTION成功."};

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

std::string RemoveAll(std::string s, const std::string& what) {
  ReplaceAll(s, what, "");
  return s;
}

}  // namespace

void ProgrammingTask::RunReadBack() {
  const ReadBackKind kind = readKind_;
  readOk_.store(false);
  const auto [isp, langId] =
      doc_.Read([](const DocumentData& d) { return std::pair(d.IspVersionSetting, d.LangId); });
  if (isp == 1) {
    // The first generation's boot code has no read request: refuse before
    // touching the chip rather than "read" a buffer of zeros.
    Fail(ByLang(langId, "ISP_V01引导程序不支持读回.",
                "Read-back is not supported by ISP_V01 boot code."));
    LogStatus(LastMessage());
    sink_.StatusColour(kColourFailure);
    return;
  }
  if (!Connect(false)) return;
  bool ok = StepHandshake() && StepVersionAndOrder() && StepCheckModel();

  const ReadTexts& texts = kind == ReadBackKind::Eeprom ? kEepromTexts
                           : kind == ReadBackKind::Code ? kCodeTexts
                                                        : kOptionTexts;
  std::uint8_t* buffer;
  std::size_t bufferSize, length, piece;
  std::uint32_t romSize = snap_.RomSize;
  switch (kind) {
    case ReadBackKind::Eeprom:
      buffer = doc_.ReadEepromBuffer, bufferSize = sizeof doc_.ReadEepromBuffer, length = 128,
      piece = 4;
      break;
    case ReadBackKind::Code:
      buffer = doc_.ReadCodeBuffer, bufferSize = sizeof doc_.ReadCodeBuffer;
      length = std::min<std::size_t>(romSize + 4096, bufferSize), piece = 32;
      break;
    default:
      buffer = doc_.ReadOptionBuffer, bufferSize = sizeof doc_.ReadOptionBuffer, length = 384,
      piece = 32;
      break;
  }

  // The worker reads into a buffer of its own and hands the result to the
  // document under its lock, so the UI thread never sees a half-filled one.
  std::vector<std::uint8_t> read(bufferSize, 0);
  if (ok) {
    LogStatus(texts.start);
    for (std::size_t i = 0; ok && i < length / piece; ++i) {
      const auto address = static_cast<std::uint32_t>(i * piece);
      const auto n = static_cast<std::uint8_t>(piece);
      ok = kind == ReadBackKind::Eeprom ? engine_->ReadEEPROM(read.data() + address, address, n)
           : kind == ReadBackKind::Code ? engine_->ReadCode(read.data() + address, address, n)
                                        : engine_->ReadOption(read.data() + address, address, n);
    }
    {
      std::lock_guard lock(doc_.mutex);
      std::memcpy(buffer, read.data(), bufferSize);
    }
    if (!ok) Fail(texts.failed);
  }
  if (!ok) {
    FinishCycle(false);
    return;
  }

  readOk_.store(true);
  LogStatus(texts.done);
  sink_.StatusColour(kColourSuccess);
  if (kind == ReadBackKind::Option)
    AppendLog(Format("%s程序代码CRC16:\t0x%04X\r\n", LogStamp(std::time(nullptr)).c_str(),
                     read[0x10] | (read[0x11] << 8)));
  FinishCycle(true);

  for (std::size_t k = 0; k < length / 16; ++k) {
    std::string line;
    for (std::size_t i = 0; i < 16; ++i) line += Format(" %02X", read[16 * k + i]);
    if (kind == ReadBackKind::Option) {
      ReplaceAll(line, "4D 27 B1 0C", "55 55 55 55");
      ReplaceAll(line, "4D 27 B1 0D", "AA AA AA AA");
    }
    AppendLog(Format("%06X:%s\r\n", static_cast<unsigned>(16 * k), line.c_str()));
  }
}

bool SaveReadCode(CQZISPDoc& doc, std::string path, int filter, Prompt& prompt) {
  // A read on task 0 writes the code buffer under the document's lock: the
  // bytes are taken under it, the file written and any message shown after.
  std::string bytes;
  doc.Read([&](const DocumentData& d) {
    const std::size_t length = std::min<std::size_t>(d.RomSize + 4096u, sizeof d.ReadCodeBuffer);
    if (filter == 1)
      bytes.assign(reinterpret_cast<const char*>(d.ReadCodeBuffer), length);
    else
      bytes = FormatHex(d.ReadCodeBuffer, length);
  });
  path = filter == 1 ? RemoveAll(path, ".bin") + ".bin" : RemoveAll(path, ".hex") + ".hex";
  if (!WriteFileAtomic(path, bytes)) {
    // The HEX save always said so; the BIN save now does too.
    const int error = errno;
    prompt.Message(filter == 1 ? Format("不能创建文件! %s (%s)", path.c_str(), std::strerror(error))
                               : std::string("不能创建文件!"));
    return false;
  }
  return true;
}

}  // namespace qzisp
