#include "core/work/programming_task.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/crc16.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/common/prompt.h"
#include "core/common/sha256.h"
#include "core/common/string_table.h"
#include "core/common/text_encoding.h"
#include "core/common/time_format.h"
#include "core/image/option_layout.h"
#include "core/protocol/engine_factory.h"
#include "core/protocol/qz_comm.h"
#include "core/protocol/qzisp_v02.h"
#include "core/transport/port_table.h"
#include "core/transport/usb_interface.h"
#include "core/work/production_record.h"
#include "core/work/production_run.h"

namespace qzisp {
namespace {

// The SHA-256 of the first `size` bytes of a snapshot's code image, kept for
// the image last hashed. Every task of a batch records the same image (a
// 64 KiB hash is most of a record's making), and the document hands them all
// one read-only copy while its code stays the same, so the copy itself says
// whether the hash is still good. It is held, so its address cannot come back
// as another image's. One hashing while another waits for it costs the other
// nothing it would not have spent itself.
std::string CodeSha256(const std::shared_ptr<const std::vector<std::uint8_t>>& code,
                       std::size_t size) {
  static std::mutex mutex;
  static std::shared_ptr<const std::vector<std::uint8_t>> hashed;
  static std::size_t hashedSize = 0;
  static std::string hash;
  std::lock_guard lock(mutex);
  if (hashed != code || hashedSize != size) {
    hash = Sha256Hex(code->data(), size);
    hashed = code;
    hashedSize = size;
  }
  return hash;
}

void PairArea(const SerialPair& pair, std::uint8_t area[option::kSerialAreaSize]);

constexpr std::uint32_t kHandshakeTries = 500;
constexpr unsigned kCodePiece = 32;
constexpr unsigned kEepromPiece = 4;
constexpr unsigned kOptionPiece = 32;
// A page of 1024 bytes is eight 128-byte erase sectors, and a sector number
// travels in one byte: a partial erase reaches pages 0-31 only.
constexpr unsigned kSectorsPerPage = 8;
constexpr unsigned kLastPartialErasePage = 31;

// An area that verify reads back, as its messages name it.
struct VerifyArea {
  const char* zh;
  const char* en;
  int digits;  // of the addresses shown
};
constexpr VerifyArea kCodeArea{"CODE", "Code", 4};
constexpr VerifyArea kEepromArea{"EEPROM", "EEPROM", 4};
constexpr VerifyArea kOptionArea{"OPTION", "Option", 2};

std::string ReadBackFailure(std::uint16_t lang, const VerifyArea& area, std::uint32_t address) {
  return lang == kLangChinese
             ? Format("校验%s失败：读回地址0x%0*X失败.", area.zh, area.digits, address)
             : Format("%s verify failed: reading back address 0x%0*X failed.", area.en, area.digits,
                      address);
}

// The first difference of a piece read back at `address`, as the failure
// says it; empty when the piece is as written.
std::string FirstDifference(std::uint16_t lang, const VerifyArea& area, std::uint32_t address,
                            const std::uint8_t* written, const std::uint8_t* read, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    if (read[i] == written[i]) continue;
    return lang == kLangChinese
               ? Format("校验%s失败：地址0x%0*X写入%02X，读回%02X.", area.zh, area.digits,
                        address + i, written[i], read[i])
               : Format("%s verify failed at address 0x%0*X: wrote %02X, read %02X.", area.en,
                        area.digits, address + i, written[i], read[i]);
  }
  return {};
}

}  // namespace

ProgrammingTask::ProgrammingTask(CQZISPDoc& doc, TaskSink& sink, unsigned index)
    : doc_(doc), sink_(sink), index_(index), messages_(&MessagesFor(doc.LangId)) {}

ProgrammingTask::~ProgrammingTask() {
  RequestStop();
  Join();
  engine_.reset();
}

void ProgrammingTask::Join() {
  if (worker_.joinable()) worker_.join();
}

void ProgrammingTask::SetPort(std::uint32_t port, bool isAdapter) {
  port_.store(port);
  isAdapter_.store(isAdapter);
}

void ProgrammingTask::SetPortName(std::string name) {
  std::lock_guard lock(messageMutex_);
  portName_ = std::move(name);
}

std::string ProgrammingTask::PortName() const {
  {
    std::lock_guard lock(messageMutex_);
    if (!portName_.empty()) return portName_;
  }
  return PortDisplayName(port_.load());
}

std::string ProgrammingTask::LastMessage() const {
  std::lock_guard lock(messageMutex_);
  return lastMessage_;
}

void ProgrammingTask::Fail(const std::string& message) {
  std::lock_guard lock(messageMutex_);
  lastMessage_ = message;
}

void ProgrammingTask::ClearCounters() {
  success_.store(0);
  failure_.store(0);
  unprogrammed_.store(0);
  sink_.Counters(0, 0);
}

void ProgrammingTask::LogStatus(const std::string& text) {
  // A message with a second line (a driver's or database's own text after
  // ours): the state cell shows our sentence, the log both, the second
  // indented under the first.
  const std::size_t end = text.find('\n');
  sink_.StatusText(text.substr(0, end));
  std::string lines = text;
  for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 8))
    lines.replace(at, 1, "\r\n      ");
  AppendLog(LogStamp(std::time(nullptr)) + lines + "\r\n");
}

void ProgrammingTask::AppendLog(const std::string& text) {
  sink_.LogAppend(text);
}

bool ProgrammingTask::SleepUnlessStopped(std::chrono::milliseconds pause) {
  std::unique_lock lock(wakeMutex_);
  return !wake_.wait_for(lock, pause, [this] { return StopRequested.load() != 0; });
}

void ProgrammingTask::StartWorker(void (ProgrammingTask::*body)()) {
  Join();  // the previous worker has ended its loop; collect it
  busy_.store(true);
  sink_.Started();
  worker_ = std::thread([this, body] {
    (this->*body)();
    // Finished before idle: a front end whose sink waits for its UI thread
    // joins the worker once Busy() is false, and must find no sink call
    // still pending then, or the two would wait for each other.
    sink_.Finished();
    busy_.store(false);
  });
}

ProgrammingTask::Start ProgrammingTask::OnDownload() {
  std::uint16_t langId;
  std::string path;
  bool reopen;
  {
    std::lock_guard lock(doc_.mutex);
    langId = doc_.LangId;
    path = doc_.FilePath;
    reopen = doc_.Production.ReOpenFile;
  }
  if (busy_.load()) {
    RequestStop();
    return Start::StopRequested;
  }
  messages_.store(&MessagesFor(langId));
  if (path.empty()) {
    Fail(Msg(kMsgFileNotLoaded));
    LogStatus(Msg(kMsgFileNotLoaded));
    sink_.StatusColour(kColourFailure);
    return Start::NoFile;
  }
  if (reopen && FileExists(path) && path.find(".qzf") == std::string::npos) {
    std::lock_guard lock(doc_.mutex);
    if (!doc_.OpenImageFile(path)) return Start::ReloadFailed;
  }
  if (!allowEmpty_ && !CodeLoaded()) {
    RefuseNoCode();
    return Start::NoCode;
  }
  StopRequested.store(0);
  outputFailed_.store(false);
  StartWorker(&ProgrammingTask::RunCycles);
  return Start::Started;
}

bool ProgrammingTask::StartReadBack(ReadBackKind kind) {
  if (busy_.load()) return false;
  {
    std::lock_guard lock(doc_.mutex);
    messages_.store(&MessagesFor(doc_.LangId));
  }
  StopRequested.store(0);
  readKind_ = kind;
  StartWorker(&ProgrammingTask::RunReadBack);
  return true;
}

bool ProgrammingTask::CodeLoaded() const {
  // A failed open or a file without data leaves an image of zeros: erasing
  // a chip and "programming" nothing into it must not pass as a download.
  return doc_.Read([](const DocumentData& d) {
    const std::uint32_t rom = std::min<std::uint32_t>(d.RomSize, kCodeImageSize);
    return UsedLength(d.CodeImage, rom) != 0 || d.EepromDataLength != 0;
  });
}

void ProgrammingTask::RefuseNoCode() {
  Fail(Msg(kMsgNoCodeLoaded));
  LogStatus(Msg(kMsgNoCodeLoaded));
  sink_.StatusColour(kColourFailure);
}

void ProgrammingTask::TakeSnapshot() {
  doc_.TakeSnapshot(snap_);
}

void ProgrammingTask::RunCycles() {
  awaitingNewChip_ = false;
  for (;;) {
    // In scan mode a chip without its scanned number is not programmed.
    if (scanMode_ && !reservation_) {
      LogStatus(ByLang(doc_.LangId, "等待扫描序列号…", "waiting for a scanned serial number…"));
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    programmedSn_.clear();
    programmedId_.clear();
    serialStoreFailed_ = false;
    step_ = "port_open_failed";
    if (!Connect(true)) {
      // Not a counted cycle, but the production record shows the attempt
      // (a refusal of an empty image touched no port: nothing to record).
      if (!snapEmpty_) {
        connectFailures_.fetch_add(1);
        const std::string error = RecordCycle(Outcome::Fail, start);
        if (!error.empty()) {
          Fail(error);
          LogStatus(error);
          outputFailed_.store(true);
        }
      }
      break;
    }
    // A log that already lost a line would lose this chip's too: find out
    // before anything is erased.
    if (const std::string lost = sink_.OutputError(); !lost.empty()) {
      step_ = "output_failed";
      Fail(lost);
      outputFailed_.store(true);
    }
    alreadyProgrammed_ = false;
    reachedProgramming_ = false;
    const bool ok = !outputFailed_.load() && StepHandshake() && StepVersionAndOrder() &&
                    StepCheckModel() && StepNotAlreadyProgrammed() && StepReadBackPossible() &&
                    StepReserveSerials() && StepEraseCode() && StepWriteCode() &&
                    StepVerifyCode() && StepWriteEeprom() && StepVerifyEeprom() &&
                    StepEraseOption() && StepWriteOption() && StepVerifyOption();
    if (!ok && StopRequested.load() == 0 && !outputFailed_.load() &&
        (alreadyProgrammed_ || (awaitingNewChip_ && !reachedProgramming_))) {
      // The chip just programmed is still in the socket, or none is there
      // yet: nothing to count or record; look again shortly.
      if (alreadyProgrammed_) alreadyFound_.fetch_add(1);
      Fail(alreadyProgrammed_
               ? ByLang(snap_.LangId, "已烧写：请取出芯片", "already programmed: remove the chip")
               : ByLang(snap_.LangId, "等待下一颗芯片…", "waiting for the next chip…"));
      awaitingNewChip_ = true;
      if (engine_) {
        engine_->Finish();
        engine_->PowerDown(false, snap_.Settings.Vol != 0 ? 1 : 0, false);
        engine_.reset();
      }
      LogStatus(LastMessage());
      sink_.StatusColour(kColourIdle);
      if (!SleepUnlessStopped(kNewChipPoll)) break;
      continue;
    }
    if (reachedProgramming_) awaitingNewChip_ = false;
    Outcome outcome = Outcome::Pass;
    // A pass's row is made once: the one stored with its commit is the one
    // written to the record file.
    std::optional<CycleRecord> passRow;
    if (ok) {
      // The chip holds its serial number now: commit it whatever follows,
      // so no other chip is given the same one. A commit that cannot be
      // stored fails the chip and stops the line.
      step_ = "serial_store_failed";
      passRow = MakeRecord(Outcome::Pass, start);
      if (!AdvanceSerials(*passRow)) outcome = Outcome::Fail;
    } else if (StopRequested.load() != 0) {
      // The step gave up because it was asked to, not because the chip failed.
      outcome = Outcome::Stopped;
      Fail(Msg(kMsgStopped));
    } else {
      outcome = Outcome::Fail;
      // Which answer was late or missing, and how long it was waited for.
      if (engine_ && !engine_->ReplyFault.empty()) LogStatus(engine_->ReplyFault);
    }
    // The record line and the log are part of a pass: a chip whose line is
    // missing is not counted as programmed, and the run ends.
    std::string outputError =
        RecordCycle(outcome, start, outcome == Outcome::Pass && passRow ? &*passRow : nullptr);
    if (outputError.empty()) outputError = sink_.OutputError();
    if (!outputError.empty()) {
      outcome = Outcome::Fail;
      step_ = "output_failed";
      Fail(outputError);
      outputFailed_.store(true);
    }
    if (outcome == Outcome::Pass) {
      const unsigned n = success_.fetch_add(1) + 1;
      sink_.Counters(n, failure_.load());
      LogStatus(Msg(kMsgDownloadDone));
      FinishCycle(true);
    } else {
      if (outcome == Outcome::Fail) {
        if (!reachedProgramming_) unprogrammed_.fetch_add(1);
        const unsigned n = failure_.fetch_add(1) + 1;
        sink_.Counters(success_.load(), n);
      } else {
        stopped_.fetch_add(1);
      }
      FinishCycle(false);
    }
    if (outputFailed_.load()) break;
    // The last lines of the cycle reach the log too.
    if (const std::string lost = sink_.OutputError(); !lost.empty()) {
      Fail(lost);
      outputFailed_.store(true);
      break;
    }

    const ProductionSettings now = doc_.ProductionNow();
    // A serial number that cannot be stored stops the line: the next chip
    // would meet the same full disk or lost database.
    if (StopRequested.load() != 0 || now.ReDL == 0 || serialStoreFailed_) break;
    // The pause gives way to a stop at once: the operator need not wait it out.
    if (!SleepUnlessStopped(std::chrono::seconds(std::max(0, now.ReDLTime)))) break;
  }
}

bool ProgrammingTask::Connect(bool programming) {
  sink_.StatusColour(kColourRunning);
  TakeSnapshot();
  messages_.store(&MessagesFor(snap_.LangId));
  // A reload between cycles (the file watch, "Reload before each download")
  // may have left nothing to program: stop before the port is touched.
  snapEmpty_ = programming && !allowEmpty_ && UsedLength(snap_.Code->data(), snap_.RomSize) == 0 &&
               snap_.EepromLength == 0;
  if (snapEmpty_) {
    engine_.reset();
    RefuseNoCode();
    return false;
  }
  // A page that is erased and not written loses the image's code there: the
  // chip would pass, its option area claiming the image's CRC, holding none
  // of it. Refused before the port is touched, unless the erase spares it.
  if (programming) {
    std::uint8_t lost[8] = {};
    for (unsigned p = 0; p < kPageCount && p * kPageSize < snap_.RomSize; ++p)
      if (PageBit(snap_.ErasePages, p) && !PageBit(snap_.BurnPages, p) &&
          UsedLength(snap_.Code->data() + p * kPageSize, kPageSize) != 0)
        SetPageBit(lost, p);
    if (std::any_of(lost, lost + 8, [](std::uint8_t b) { return b != 0; })) {
      engine_.reset();
      snapEmpty_ = true;
      const std::string pages = FormatPageList(lost);
      const bool one = pages.find_first_of(",-") == std::string::npos;
      Fail(snap_.LangId == kLangChinese
               ? Format("拒绝烧录：第%s页会被擦除而不写入，映像在这些页中有代码。", pages.c_str())
               : Format(
                     "Refused: %s %s would be erased and not written; the image holds code there.",
                     one ? "page" : "pages", pages.c_str()));
      LogStatus(LastMessage());
      sink_.StatusColour(kColourFailure);
      return false;
    }
  }
  LogStatus(Msg(kMsgRun));
  if (snap_.Settings.ClearLog != 0) AppendLog("CLEAR");

  engine_.reset();  // closes the port kept open by "PowerSupply"
  EngineSettings es;
  es.IspVersion = snap_.IspVersion;
  es.Port = port_.load();
  es.IsAdapter = isAdapter_.load();
  es.ModelBaudRate = snap_.BaudRate;
  es.StopFlag = &StopRequested;
  // The settings form and the profile reader refuse anything longer; a
  // document filled in by other means is held to the same bound.
  es.OffOnTime =
      static_cast<std::uint32_t>(std::clamp(snap_.Settings.OffOnTime, 0, kMaxOffOnTimeMs));
  es.Voltage = snap_.Settings.Vol != 0 ? 1 : 0;
  es.Administrator = snap_.Settings.Administrator;
  engine_ = MakeEngine(es, transportFactory_ ? transportFactory_(es.Port) : nullptr);
  engine_->Chinese = snap_.LangId == kLangChinese;
  engine_->Log = [this](const std::string& text) {
    // The engines' own notices are English; the one an operator meets on
    // every slow adapter is said in the task's language.
    if (text == adapter::kReadyNoticeText && snap_.LangId == kLangChinese)
      LogStatus(adapter::kReadyNoticeTextChinese);
    else
      LogStatus(text);
  };
  if (!engine_->Transport->Open(es.Port, engine_->BaudRate)) {
    const std::string why = engine_->Transport->OpenFailure();
    engine_.reset();
    // The same text in both languages.
    Fail(Format("打开%s失败.", PortName().c_str()));
    LogStatus(LastMessage());
    if (!why.empty()) LogStatus(why);  // busy, missing, no permission
    sink_.StatusColour(kColourFailure);
    return false;
  }
  engine_->Transport->Choice(0);
  sink_.ProgressPosition(0);
  // A dead adapter leaves engine_->Fault set; the handshake reports it.
  engine_->PowerUp(es.Voltage);
  return true;
}

bool ProgrammingTask::StepHandshake() {
  step_ = "handshake_failed";
  LogStatus(Msg(kMsgHandshakeStart));
  // An adapter that did not come ready at power-up would only wait out the
  // same bound again at each power cycle of the handshake.
  if (!engine_->Fault.empty() ||
      !engine_->Handshake(kHandshakeTries, snap_.Settings.Vol != 0 ? 1 : 0)) {
    std::string message = Msg(kMsgHandshakeFailed);
    if (!engine_->Fault.empty()) message += " " + engine_->Fault;
    Fail(message);
    return false;
  }
  LogStatus(Msg(kMsgHandshakeDone));
  return true;
}

bool ProgrammingTask::StepVersionAndOrder() {
  step_ = "version_failed";
  if (snap_.IspVersion == 1) return true;
  LogStatus("Start GetVersionAndOrder...");
  if (!engine_->GetVersionAndOrder()) {
    Fail("GetVersionAndOrder Fail.");
    return false;
  }
  LogStatus("GetVersionAndOrder Success.");
  AppendLog(Format("Version: Ver%d.%d\r\n", engine_->Version >> 4, engine_->Version & 0x0F));
  std::string orders = "Order:";
  for (unsigned i = 0; i < engine_->OrderCount; ++i) orders += Format(" %02X", engine_->Orders[i]);
  AppendLog(orders);
  AppendLog("\r\n");
  return true;
}

bool ProgrammingTask::StepCheckModel() {
  step_ = "model_mismatch";
  LogStatus(Msg(kMsgModelStart));
  std::uint8_t reply[kFrameBufferSize] = {};
  std::uint8_t length = 0;
  if (!engine_->GetModel(reply, &length)) {
    Fail(Msg(kMsgModelFailed));
    return false;
  }
  if (snap_.IspVersion == 1) {
    const unsigned id = (static_cast<unsigned>(reply[0]) << 8) | reply[1];
    if (id != (snap_.ModelId & 0xFFFF) || snap_.ModelId > 0xFFFF) {
      Fail(FormatText(Msg(kMsgModelIdMismatch), id));
      return false;
    }
  } else {
    // A zero-terminated text in the chip's code page, at most `length` bytes.
    const std::size_t n = std::min<std::size_t>(length, sizeof reply);
    const std::string chip = GbkToUtf8(std::string(
        reinterpret_cast<const char*>(reply), strnlen(reinterpret_cast<const char*>(reply), n)));
    if (chip != snap_.ModelName) {
      Fail(FormatText(Msg(kMsgModelNameMismatch), chip.c_str()));
      return false;
    }
  }
  LogStatus(std::string(Msg(kMsgModelDone)) + snap_.ModelName);
  return true;
}

bool ProgrammingTask::StepNotAlreadyProgrammed() {
  step_ = "already_programmed";
  if (!repeatGuard_ || doc_.ProductionNow().ReDL == 0 || snap_.Settings.Option == 0 ||
      !engine_->Capabilities.ReadOption)
    return true;
  std::uint8_t area[option::kSerialAreaSize + 2] = {};
  // A chip that does not answer the read is programmed as usual: the
  // check only ever spares a chip, never fails one.
  if (!engine_->ReadOption(area, 0, sizeof area)) return true;
  // The CRC as the option write stores it: of the code image this cycle
  // would program.
  if (option::CodeCrc(area) != Crc16(0, snap_.Code->data(), snap_.RomSize)) return true;
  std::string error;
  SerialSource* store = Serials(error);
  SeriesState series;
  if (!store || !store->Status(snap_.ModelName, series, error) || !series.SnLow || !series.SnHigh)
    return true;
  const std::uint64_t sn = SerialValue(area + option::kSerialNumber);
  if (sn < *series.SnLow || sn > *series.SnHigh) return true;
  alreadyProgrammed_ = true;
  return false;
}

bool ProgrammingTask::ReserveScanned(std::uint64_t sn, std::string& why) {
  const std::uint16_t lang = doc_.LangId;
  doc_.Read([&](const DocumentData& d) {
    serialRequest_ = {d.ModelName, index_, PortName(), &StopRequested};
  });
  std::string error;
  SerialSource* store = Serials(error);
  std::uint8_t bytes[8];
  SetSerialValue(bytes, sn);
  const std::string used =
      ByLang(lang, "序列号已被使用：", "The serial number is used: ") + SerialHex(bytes);
  if (!store) {
    why = std::string(
              ByLang(lang, "无法打开序列号存储：", "The serial number store cannot be opened:")) +
          "\n" + error;
    return false;
  }
  std::lock_guard lock(doc_.SerialMutex);
  // The scanned number becomes the series' start (never behind what the
  // series has handed out) and is reserved under the same lock, so no
  // other task of this process takes it in between.
  StartOutcome taken;
  if (!store->SetStart(serialRequest_.Model, bytes, nullptr, taken, error)) {
    why = std::string(ByLang(lang, "无法保存序列号设置：",
                             "The serial number settings cannot be stored:")) +
          "\n" + error;
    return false;
  }
  if (!taken.SnTaken) return why = used, false;
  Reservation r;
  if (!store->Reserve(serialRequest_, r, error)) {
    why = std::string(ByLang(lang, "无法保存序列号预留：",
                             "The serial number reservation cannot be stored:")) +
          "\n" + error;
    return false;
  }
  if (SerialValue(r.Values.Sn) != sn) {
    // Another station took it first, or a number given back came first:
    // the chip gets its label's number or none.
    if (!store->Release(serialRequest_, r, error)) LogStatus(error);
    return why = used, false;
  }
  std::uint8_t area[option::kSerialAreaSize];
  PairArea(r.Next, area);
  if (!doc_.FollowSerials(area, r.SnStep, r.IdStep, nullptr, r.Order)) {
    // Without a profile nothing is written: nothing can fail.
  }
  reservation_ = std::move(r);
  return true;
}

void ProgrammingTask::DropScanned() {
  if (!reservation_) return;
  std::string error;
  if (SerialSource* store = Serials(error); store)
    if (!store->Release(serialRequest_, *reservation_, error)) LogStatus(error);
  reservation_.reset();
}

std::optional<std::uint64_t> ProgrammingTask::ReservedSerial() const {
  if (!reservation_) return std::nullopt;
  return SerialValue(reservation_->Values.Sn);
}

bool ProgrammingTask::StepEraseCode() {
  step_ = "code_erase_failed";
  reachedProgramming_ = true;
  LogStatus(Msg(kMsgFlashEraseStart));
  std::vector<std::uint8_t> sectors;
  bool beyondPartialRange = false;
  for (unsigned page = 0; page < kPageCount; ++page) {
    if (!PageBit(snap_.ErasePages, page)) continue;
    if (page > kLastPartialErasePage) beyondPartialRange = true;
    for (unsigned k = 0; k < kSectorsPerPage; ++k)
      sectors.push_back(static_cast<std::uint8_t>(page * kSectorsPerPage + k));
  }
  bool ok = true;
  if (sectors.size() == (snap_.RomSize / kPageSize) * kSectorsPerPage) {
    ok = engine_->EraseCode(nullptr, 0);
  } else if (beyondPartialRange) {
    // Sector numbers of pages from 32 on would wrap to the sectors of pages
    // 0-31 and erase what was not selected: refuse before erasing anything.
    Fail(ByLang(snap_.LangId,
                "擦除页选择含第32页及以后的页：部分擦除只能指定第0–31页。请选择全部页（整片擦除）或"
                "取消这些页。",
                "The erase selection includes pages from 32 on: a partial erase can name pages "
                "0-31 only. Select every page (whole erase) or deselect those pages."));
    return false;
  } else {
    for (size_t i = 0; ok && i + kSectorsPerPage <= sectors.size(); i += kSectorsPerPage)
      ok = engine_->EraseCode(sectors.data() + i, static_cast<std::uint8_t>(kSectorsPerPage));
  }
  if (!ok) {
    Fail(Msg(kMsgFlashEraseFailed));
    return false;
  }
  LogStatus(Msg(kMsgFlashEraseDone));
  return true;
}

bool ProgrammingTask::StepWriteCode() {
  step_ = "code_write_failed";
  LogStatus(Msg(kMsgCodeWriteStart));
  unsigned pages = 0;
  for (auto b : snap_.BurnPages) pages += static_cast<unsigned>(std::popcount(b));
  const unsigned piecesPerPage = kPageSize / kCodePiece;
  sink_.ProgressRange(pages * piecesPerPage);
  sink_.ProgressPosition(0);
  unsigned position = 0;
  for (unsigned page = 0; page < kPageCount; ++page) {
    if (!PageBit(snap_.BurnPages, page)) continue;
    const std::uint32_t base = page * kPageSize;
    for (unsigned k = 0; k < piecesPerPage; ++k) {
      const std::uint32_t a = base + k * kCodePiece;
      if (!engine_->WriteCode(snap_.Code->data() + a, a, kCodePiece)) {
        Fail(Msg(kMsgCodeWriteFailed));
        return false;
      }
      sink_.ProgressPosition(++position);
    }
  }
  LogStatus(Msg(kMsgCodeWriteDone));
  return true;
}

bool ProgrammingTask::StepReadBackPossible() {
  step_ = "verify_unsupported";
  if (!verify_) return true;
  // Known before anything is erased: a verify that cannot read back must
  // fail the cycle, not pass a chip nobody checked.
  const std::uint16_t lang = snap_.LangId;
  if (engine_->Capabilities.ReadCode) {
    // Verify covers everything written: the option area and the EEPROM too.
    if (snap_.Settings.Option != 0 && !engine_->Capabilities.ReadOption) {
      Fail(ByLang(
          lang, "校验OPTION失败：芯片不支持读回选项区(命令0x32).",
          "Option verify failed: the chip cannot read its option area back (command 0x32)."));
      return false;
    }
    if (snap_.EepromLength != 0 && !engine_->Capabilities.ReadEeprom) {
      Fail(ByLang(lang, "校验EEPROM失败：芯片不支持读回EEPROM(命令0x33).",
                  "EEPROM verify failed: the chip cannot read its EEPROM back (command 0x33)."));
      return false;
    }
    return true;
  }
  Fail(snap_.IspVersion == 1
           ? ByLang(snap_.LangId, "校验CODE失败：ISP_V01引导程序不支持读回.",
                    "Code verify failed: read-back is not supported by ISP_V01 boot code.")
           : ByLang(snap_.LangId, "校验CODE失败：芯片不支持读回代码(命令0x31).",
                    "Code verify failed: the chip cannot read its code back (command 0x31)."));
  return false;
}

bool ProgrammingTask::StepVerifyCode() {
  step_ = "code_verify_failed";
  if (!verify_) return true;
  const std::uint16_t lang = snap_.LangId;
  LogStatus(ByLang(lang, "开始校验CODE...", "Start verifying code"));
  std::uint8_t piece[kCodePiece];
  for (unsigned page = 0; page < kPageCount; ++page) {
    if (!PageBit(snap_.BurnPages, page)) continue;
    for (unsigned k = 0; k < kPageSize / kCodePiece; ++k) {
      const std::uint32_t a = page * kPageSize + k * kCodePiece;
      if (!engine_->ReadCode(piece, a, kCodePiece))
        return Fail(ReadBackFailure(lang, kCodeArea, a)), false;
      const std::string wrong =
          FirstDifference(lang, kCodeArea, a, snap_.Code->data() + a, piece, kCodePiece);
      if (!wrong.empty()) return Fail(wrong), false;
    }
  }
  LogStatus(ByLang(lang, "校验CODE成功.", "Code verify success"));
  return true;
}

bool ProgrammingTask::StepWriteEeprom() {
  step_ = "eeprom_write_failed";
  if (snap_.EepromLength == 0) return true;
  LogStatus("开始烧写EEPROM");
  // The chip takes 4-byte pieces. A remainder of 1-3 bytes goes out as a
  // last piece padded with 0xFF, the erased value, so it leaves the cells
  // after the data as they were.
  const std::uint32_t length = snap_.EepromLength;
  const std::uint32_t remainder = length % kEepromPiece;
  if (remainder != 0)
    LogStatus(
        Format(ByLang(snap_.LangId, "EEPROM数据长度%u字节不是4的倍数，最后%u字节以0xFF补齐写入.",
                      "EEPROM data of %u bytes is not a multiple of 4: the last %u bytes are "
                      "written padded with 0xFF."),
               length, remainder));
  for (std::uint32_t a = 0; a < length; a += kEepromPiece) {
    std::uint8_t piece[kEepromPiece] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(piece, snap_.Eeprom.data() + a, std::min<std::uint32_t>(kEepromPiece, length - a));
    if (!engine_->WriteEEPROM(piece, a, kEepromPiece)) {
      Fail("烧写EEPROM失败");
      return false;
    }
  }
  LogStatus("烧写EEPROM成功");
  return true;
}

bool ProgrammingTask::StepVerifyEeprom() {
  step_ = "eeprom_verify_failed";
  if (!verify_ || snap_.EepromLength == 0) return true;
  const std::uint16_t lang = snap_.LangId;
  LogStatus(ByLang(lang, "开始校验EEPROM...", "Start verifying EEPROM"));
  // What went out: the data, the last piece padded with 0xFF.
  const std::uint32_t length = snap_.EepromLength;
  for (std::uint32_t a = 0; a < length; a += kEepromPiece) {
    std::uint8_t written[kEepromPiece] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(written, snap_.Eeprom.data() + a,
                std::min<std::uint32_t>(kEepromPiece, length - a));
    std::uint8_t read[kEepromPiece];
    if (!engine_->ReadEEPROM(read, a, kEepromPiece))
      return Fail(ReadBackFailure(lang, kEepromArea, a)), false;
    const std::string wrong = FirstDifference(lang, kEepromArea, a, written, read, kEepromPiece);
    if (!wrong.empty()) return Fail(wrong), false;
  }
  LogStatus(ByLang(lang, "校验EEPROM成功.", "EEPROM verify success"));
  return true;
}

bool ProgrammingTask::StepVerifyOption() {
  step_ = "option_verify_failed";
  if (!verify_ || snap_.Settings.Option == 0) return true;
  const std::uint16_t lang = snap_.LangId;
  LogStatus(ByLang(lang, "开始校验OPTION...", "Start verifying the option area"));
  // The whole area as it was written: serial number, ID, code CRC, chip
  // password, code options and protection bytes.
  std::uint8_t piece[kOptionPiece];
  for (std::uint32_t a = 0; a < option::kAreaSize; a += kOptionPiece) {
    if (!engine_->ReadOption(piece, a, kOptionPiece))
      return Fail(ReadBackFailure(lang, kOptionArea, a)), false;
    const std::string wrong =
        FirstDifference(lang, kOptionArea, a, snap_.Option + a, piece, kOptionPiece);
    if (!wrong.empty()) return Fail(wrong), false;
  }
  LogStatus(ByLang(lang, "校验OPTION成功.", "Option verify success"));
  return true;
}

bool ProgrammingTask::StepEraseOption() {
  step_ = "option_erase_failed";
  if (snap_.Settings.Option == 0) return true;
  LogStatus(Msg(kMsgOptionEraseStart));
  if (!engine_->EraseOption(nullptr, 0)) {
    Fail(Msg(kMsgOptionEraseFailed));
    return false;
  }
  LogStatus(Msg(kMsgOptionEraseDone));
  return true;
}

bool ProgrammingTask::StepReserveSerials() {
  step_ = "serial_store_failed";
  // The number is reserved before anything is erased: a series store that
  // cannot be reached, or a stop while it is waited for, leaves the chip as
  // it was. Until the option write it is given back on a failure.
  if (snap_.Settings.Option == 0 || reservation_) return true;
  return ReserveSerials();
}

bool ProgrammingTask::StepWriteOption() {
  step_ = "option_write_failed";
  if (snap_.Settings.Option == 0) return true;
  // A scanned number was reserved when it was scanned.
  if (!reservation_ && !ReserveSerials()) return false;
  std::memcpy(snap_.Option + option::kSerialNumber, reservation_->Values.Sn, 8);
  std::memcpy(snap_.Option + option::kId, reservation_->Values.Id, 8);
  // The record line of this chip carries its number whatever follows.
  programmedSn_ = SerialHex(snap_.Option + option::kSerialNumber);
  programmedId_ = SerialHex(snap_.Option + option::kId);
  const std::uint16_t crc = Crc16(0, snap_.Code->data(), snap_.RomSize);
  option::SetCodeCrc(snap_.Option, crc);
  doc_.StoreCodeCrc(crc);
  LogStatus(Msg(kMsgOptionWriteStart));
  // ISP_V01 takes the option area as settings and a low block (from the
  // piece at 0) and a high block (from the piece at 0x80), each request
  // reading its bytes relative to the piece it is given. Sending all eight
  // pieces would overwrite both blocks with bytes from the wrong offsets
  // (the serial number would never reach the chip), so only those two go.
  std::vector<std::uint32_t> pieces;
  if (snap_.IspVersion == 1) {
    pieces = {0x00, option::kHighBlock};
  } else {
    for (unsigned k = 0; k < 256 / kOptionPiece; ++k) pieces.push_back(kOptionPiece * k);
  }
  for (std::uint32_t a : pieces) {
    // From the first byte sent the chip may hold the number: from here a
    // failure leaves it unknown, never free.
    optionSent_ = true;
    if (!engine_->WriteOption(snap_.Option + a, a, kOptionPiece)) {
      Fail(Msg(kMsgOptionWriteFailed));
      return false;
    }
  }
  LogStatus(Msg(kMsgOptionWriteDone));
  AppendLog("SN_DATA:" + programmedSn_ + "\r\nID_DATA:" + programmedId_ + "\r\n");
  return true;
}

SerialSource* ProgrammingTask::Serials(std::string& error) {
  if (serials_) return serials_;
  if (!ownSerials_) {
    ownSerials_ =
        OpenProfileSeriesStore(profile_ ? profile_->Path() : Profile::DefaultPath(), error);
  }
  return ownSerials_.get();
}

namespace {

void PairArea(const SerialPair& pair, std::uint8_t area[option::kSerialAreaSize]) {
  std::memcpy(area + option::kSerialNumber, pair.Sn, 8);
  std::memcpy(area + option::kId, pair.Id, 8);
}

}  // namespace

void ProgrammingTask::StopForStore(const char* zh, const char* en, const std::string& error) {
  serialStoreFailed_ = true;
  // The store's own text (often the database driver's, in English) on a
  // line of its own after the program's sentence.
  std::string sentence = ByLang(snap_.LangId, zh, en);
  while (!sentence.empty() && sentence.back() == ' ') sentence.pop_back();
  Fail(error.empty() ? sentence : sentence + "\n" + error);
}

bool ProgrammingTask::ReserveSerials() {
  doc_.Read([&](const DocumentData& d) {
    serialRequest_ = {d.ModelName, index_, PortName(), &StopRequested};
  });
  std::string error;
  SerialSource* store = Serials(error);
  if (!store) {
    StopForStore("无法打开序列号存储，停止烧录：",
                 "The serial number store cannot be opened, the line stops: ", error);
    return false;
  }
  // A start or step someone changed since the last chip (the customer
  // form, a project) goes to the series, under its rules, first.
  StartOutcome outcome;
  if (!ProposeToSeries(doc_, *store, outcome, error)) {
    StopForStore("无法保存序列号设置，停止烧录：",
                 "The serial number settings cannot be stored, the line stops: ", error);
    return false;
  }
  if (!outcome.Notice.empty())
    LogStatus(ByLang(snap_.LangId, outcome.NoticeZh.c_str(), outcome.Notice.c_str()));
  Reservation r;
  {
    // Shared with the other tasks' reservations, never across the chip's
    // I/O: the store may write those that come together in one transaction.
    std::shared_lock lock(doc_.SerialMutex);
    if (!store->Reserve(serialRequest_, r, error)) {
      StopForStore("无法保存序列号预留，停止烧录：",
                   "The serial number reservation cannot be stored, the line stops: ", error);
      return false;
    }
  }
  std::uint8_t area[option::kSerialAreaSize];
  PairArea(r.Next, area);
  // The document shows what the next chip gets (the latest reservation's,
  // whichever task hears of its own first); its profile copy is written
  // after the commit.
  if (!doc_.FollowSerials(area, r.SnStep, r.IdStep, nullptr, r.Order)) {
    // Without a profile nothing is written: nothing can fail.
  }
  if (!r.Notice.empty())
    LogStatus(ByLang(snap_.LangId, "序列号存储：", "Serial number store: ") + r.Notice);
  for (const auto& lost : r.Lost) {
    // The chip may carry the number: it is never handed out again.
    const std::string sn = SerialHex(lost.Values.Sn), id = SerialHex(lost.Values.Id);
    LogStatus(ByLang(snap_.LangId, "序列号结果未知（", "Serial number outcome unknown (") +
              lost.Holder + "), " + ByLang(snap_.LangId, "跳过：SN_DATA:", "skipped: SN_DATA:") +
              sn + " ID_DATA:" + id);
    // Its record row was written by the store, and added to the record
    // file before any chip of this run; here it is only reported.
    CycleRecord line;
    line.Time = FormatIsoTime(std::time(nullptr));
    // The port whose chip held the number, where the store knows it.
    line.Port = lost.Port.empty() ? PortDisplayName(port_.load()) : lost.Port;
    line.Model = snap_.ModelName;
    line.SerialNumber = sn;
    line.Id = id;
    line.Interrupted = true;
    line.Message = "reserved by " + lost.Holder + ": " + lost.Reason;
    line.Code = "lost";
    line.Origin = origin_;
    if (observer_) observer_(line);
  }
  reservation_ = std::move(r);
  optionSent_ = false;
  return true;
}

void ProgrammingTask::SettleSerials(const CycleRecord& record) {
  if (!reservation_) return;
  // A scanned number that reached no chip stays this socket's: the
  // labelled chip is tried again with it (or scan mode ends and it goes
  // back).
  if (scanMode_ && !optionSent_) return;
  std::string error;
  SerialSource* store = Serials(error);
  if (store && optionSent_) {
    // Option bytes went to the chip: its number is unknown, stored with
    // this record row.
    if (!store->MarkUnknown(serialRequest_, *reservation_, record, error)) {
      StopForStore("无法保存未知序列号，停止烧录：",
                   "The unknown serial number cannot be stored, the line stops: ", error);
      LogStatus(LastMessage());
    }
  } else if (store && !store->Release(serialRequest_, *reservation_, error)) {
    // The reservation stays and becomes unknown later: a gap, recorded.
    LogStatus(error);
  }
  reservation_.reset();
  optionSent_ = false;
}

bool ProgrammingTask::AdvanceSerials(const CycleRecord& record) {
  // With the option area off no number reached the chip, yet the series
  // advances once per success, as it always has.
  if (!reservation_ && !ReserveSerials()) return false;
  std::string error;
  SerialSource* store = Serials(error);
  const Reservation r = *reservation_;
  // Never released from here on: a commit that was not stored leaves a
  // programmed chip whose number must stay used.
  reservation_.reset();
  // Not under the serial lock: the store orders the commits itself, and
  // may store those that come together in one transaction.
  if (!store->Commit(serialRequest_, r, record, error)) {
    StopForStore("无法保存序列号，停止烧录：",
                 "The serial number advance cannot be stored, the line stops: ", error);
    return false;
  }
  // The document already shows the series' next numbers: each reservation
  // set them, in the order of the reservations. The commits of a batch end
  // in any order, so this one's "next" may be behind; only the model's
  // configuration is stored (the store writes its own copy of the series).
  std::unique_ptr<Profile> own;
  Profile* profile = profile_;
  if (!profile) profile = (own = std::make_unique<Profile>()).get();
  if (!doc_.SaveProfileConfig(*profile, false))
    LogStatus(ByLang(snap_.LangId, "无法写入配置文件：", "Cannot write the profile: ") +
              profile->Path() + ": " + std::strerror(errno));
  doc_.events().Refresh();
  return true;
}

void ProgrammingTask::FinishCycle(bool success) {
  if (engine_) {
    engine_->Finish();
    const bool keep = snap_.Settings.PowerSupply != 0;
    engine_->PowerDown(success, snap_.Settings.Vol != 0 ? 1 : 0, keep);
    if (!keep) engine_.reset();
  }
  if (!success) LogStatus(LastMessage());
  sink_.StatusColour(success ? kColourSuccess : kColourFailure);
}

std::string ProgrammingTask::RecordCycle(Outcome outcome,
                                         std::chrono::steady_clock::time_point start,
                                         const CycleRecord* made) {
  const CycleRecord r = made ? *made : MakeRecord(outcome, start);
  // A pass is stored with its commit; a failure with its number's fate, or
  // on its own when it had no number.
  if (outcome != Outcome::Pass) {
    if (reservation_) {
      SettleSerials(r);
    } else if (!serialStoreFailed_) {
      std::string error;
      SerialRequest request;
      doc_.Read([&](const DocumentData& d) { request = {d.ModelName, index_, r.Port}; });
      SerialSource* store = Serials(error);
      if (!store || !store->RecordFailure(request, r, error)) LogStatus(error);
    }
  }
  // The record file's line comes before what reports it.
  std::string fault;
  if (record_ && record_->Append(r)) {
    if (SerialSource* store = serials_ ? serials_ : ownSerials_.get()) store->InFile(r.RecordId);
  } else if (record_) {
    fault = Format(ByLang(snap_.LangId, "无法写入生产记录“%s”：%s",
                          "Cannot write the production record \"%s\": %s"),
                   record_->Path().c_str(), std::strerror(errno));
  }
  if (observer_) observer_(r);
  return fault;
}

CycleRecord ProgrammingTask::MakeRecord(Outcome outcome,
                                        std::chrono::steady_clock::time_point start) {
  CycleRecord r;
  r.Time = FormatIsoTime(std::time(nullptr));
  r.Port = PortName();
  r.Model = snap_.ModelName;
  r.Firmware = snap_.FilePath;
  const std::size_t size = std::min<std::size_t>(snap_.RomSize, snap_.Code->size());
  r.CodeCrc = Crc16(0, snap_.Code->data(), snap_.RomSize);
  r.Sha256 = CodeSha256(snap_.Code, size);
  r.Origin = origin_;
  r.RecordId = NewRecordId();
  r.SerialNumber = programmedSn_;
  r.Id = programmedId_;
  r.Success = outcome == Outcome::Pass;
  r.Stopped = outcome == Outcome::Stopped;
  if (!r.Success) r.Message = LastMessage();
  r.Code = r.Success ? "pass" : r.Stopped ? "stopped" : step_;
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

}  // namespace qzisp
