/*
 * Simulates a programmer adapter with a target chip behind it, as a pure byte machine. Receive
 * appends host bytes to pending_ and loops over them. At a frame boundary TryAdapterCommand may
 * claim the bytes; otherwise ChipV02 or ChipV01 takes the frame at the head. Each handler returns
 * how many bytes it used, or asks for more, and appends its answer to reply. state_, command_ and
 * address_ carry a V02 command across its parameter frames, and CountFrame numbers every frame so
 * the configured faults can drop, refuse or cut off a chosen one; WriteFlash stores programmed
 * bytes and Dump saves the three areas.
 */
#include "sim/sim_chip.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/common/crc16.h"
#include "core/common/file_io.h"
#include "core/common/paths.h"
#include "core/device/device_record.h"

namespace qzisp::sim {
namespace {

// Adapter.
constexpr std::uint8_t kStopText[] = {'2', 'S', 'T', 'O', 'P'};
constexpr std::uint8_t kStopReply = 0x00;
constexpr std::uint8_t kPowerCommand = 0x70;
constexpr std::uint8_t kBaudCommand = 0x31;
constexpr std::uint8_t kAdapterReady = 0x03;
constexpr std::uint8_t kSupplyBits = 0x03;

// ISP_V02.
constexpr std::uint8_t kSync = 0x7F;
constexpr std::uint8_t kAck = 0x79;
constexpr std::uint8_t kNack = 0x1F;  // also the answer to 0x7F once synchronised
constexpr std::uint8_t kReadCodeComplement = 0xCE;
constexpr std::uint32_t kMaxNacks = 4;  // the host sends a frame at most four times
constexpr char kWrongModel[] = "QZ00WRONG";
constexpr auto kFrameGap =
    std::chrono::milliseconds(200);  // a partial frame older than this is noise

// ISP_V01.
constexpr std::uint8_t kV01Sync33[] = {0x7F, 0x5B, 0x24};
constexpr std::uint8_t kV01Sync50[] = {0x7F, 0x5A, 0x25};
constexpr std::uint8_t kV01RequestHead[] = {0x46, 0xB9, 0x6A, 0x00};
constexpr std::uint8_t kV01AnswerHead[] = {0x46, 0xB9, 0x68, 0x00};
constexpr std::uint8_t kV01Trailer = 0x16;
constexpr std::uint8_t kV01FinishId[] = {0x00, 0x82};
constexpr std::uint16_t kV01Ok = 0x9000;
constexpr std::uint16_t kV01BadFrame = 0x6A80;
constexpr std::uint16_t kV01BadRange = 0x6A84;
constexpr std::uint16_t kV01Unknown = 0x6D00;
constexpr std::uint16_t kV01Refused = 0x6F00;

std::uint16_t Crc(const std::uint8_t* data, std::size_t n) {
  return Crc16(0, data, n);
}

bool Contains(const std::vector<std::uint32_t>& v, std::uint32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// Leaves config untouched when there is no description file. Example: a RomSize of 0x2000 gives a
// CodeSize of 0x3000, while one of 0xF800 is capped at 0x10000; ChipId takes the Id truncated to
// 16 bits.
void ApplyModelDescription(ChipConfig& config, const std::string& programDir) {
  const std::string path = ModelDescriptionPath(programDir, config.Model);
  if (!FileExists(path)) return;
  ModelSettings m = ReadModelSettings(path);
  config.ChipId = static_cast<std::uint16_t>(m.Id);
  // The chip's flash holds the code area and the 4 KiB boot area after it,
  // which the code read-back reads too.
  if (m.RomSize > 0) config.CodeSize = std::min<std::uint32_t>(m.RomSize + 0x1000, 0x10000);
}

// A CodeSize of 0 or above 0x10000 falls back to 0x10000. All three areas start filled with
// ErasedValue, and a chip powered at start already counts one boot.
SimChip::SimChip(ChipConfig config) : config_(std::move(config)) {
  if (config_.CodeSize == 0 || config_.CodeSize > 0x10000) config_.CodeSize = 0x10000;
  memory_.Code.assign(config_.CodeSize, config_.ErasedValue);
  memory_.Option.assign(kSimOptionSize, config_.ErasedValue);
  memory_.Eeprom.assign(kSimEepromSize, config_.ErasedValue);
  powered_ = config_.PoweredAtStart;
  if (powered_) boots_ = 1;
}

void SimChip::Boot() {
  powered_ = true;
  state_ = State::Unsynced;
  ++boots_;
}

void SimChip::PowerOff() {
  powered_ = false;
  state_ = State::Unsynced;
}

bool SimChip::AtFrameStart() const {
  return state_ == State::Unsynced || state_ == State::Idle || state_ == State::Running;
}

// Loops over pending_ until a handler needs more bytes, so a frame split over several calls is
// finished by the call that completes it; a vanished chip ignores everything.
void SimChip::Receive(const std::uint8_t* data, std::size_t length, SimClock::time_point now,
                      std::vector<std::uint8_t>& reply) {
  if (vanished_) return;
  // Example: a half frame left at t=0 and more bytes at t=250 ms: the half frame is dropped, and a
  // chip waiting for erase, address, length or data parameters falls back to Idle.
  if (!pending_.empty() && now - lastByte_ > kFrameGap) {
    pending_.clear();
    if (!AtFrameStart()) state_ = State::Idle;
  }
  lastByte_ = now;
  pending_.insert(pending_.end(), data, data + length);

  while (!pending_.empty()) {
    // Adapter commands are tried only between chip frames, so a byte inside a V02 parameter frame
    // is never taken as 0x70 or 0x31.
    if (AtFrameStart()) {
      int used = TryAdapterCommand(reply);
      if (used < 0) break;
      if (used > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + used);
        continue;
      }
    }
    if (!powered_) {  // an unsupplied chip hears nothing
      pending_.erase(pending_.begin());
      continue;
    }
    std::size_t used = config_.Generation == 1 ? ChipV01(reply) : ChipV02(reply);
    if (vanished_) {
      pending_.clear();
      return;
    }
    if (used == 0) break;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

// Example: "2S" returns -1 to wait for three more bytes, "2STOP" answers 0x00 and consumes 5, and
// 0x32 0xCD returns 0 so the chip gets it.
int SimChip::TryAdapterCommand(std::vector<std::uint8_t>& reply) {
  const auto& p = pending_;
  switch (p[0]) {
    case kStopText[0]:
      if (p.size() < 2) return -1;
      if (p[1] != kStopText[1]) return 0;  // 0x32 0xCD: the chip's ReadOption
      if (p.size() < sizeof kStopText) return -1;
      if (std::memcmp(p.data(), kStopText, sizeof kStopText) != 0) return 0;
      reply.push_back(kStopReply);
      return sizeof kStopText;
    case kPowerCommand:
      if (p.size() < 2) return -1;
      // Either of the two low bits switches the supply on, booting the target only if it was off;
      // with both clear the target loses power and sync. The adapter answers 0x03 either way.
      lastPower_ = p[1];
      if (p[1] & kSupplyBits) {
        if (!powered_) Boot();
      } else {
        PowerOff();
      }
      reply.push_back(kAdapterReady);
      return 2;
    case kBaudCommand:
      // A synchronised V02 chip may be sent 0x31 0xCE (ReadCode); the adapter
      // only sends the target baud after switching the supply on.
      if (config_.Generation == 2 && state_ == State::Idle) {
        if (p.size() < 2) return -1;
        if (p[1] == kReadCodeComplement) return 0;
      }
      // Target baud follows 0x31 as four bytes, least significant first; e.g. 31 80 25 00 00
      // stores 9600.
      if (p.size() < 5) return -1;
      targetBaud_ = static_cast<std::uint32_t>(p[1] | (p[2] << 8) | (p[3] << 16)) |
                    (static_cast<std::uint32_t>(p[4]) << 24);
      return 5;
    default:
      return 0;
  }
}

// Every chip frame is numbered from 1 whatever its verdict. When a frame is listed under several
// faults, Vanish wins over Drop and Drop over WrongAck.
SimChip::Verdict SimChip::CountFrame() {
  ++frames_;
  const Faults& f = config_.Fault;
  if (f.VanishAtFrame == frames_) {
    vanished_ = true;
    return Verdict::Vanish;
  }
  if (Contains(f.DropFrames, frames_)) return Verdict::Drop;
  if (Contains(f.WrongAckFrames, frames_)) return Verdict::WrongAck;
  return Verdict::Carry;
}

// The low nibble of a V02 command picks the area: 1 is code, 2 option, 3 EEPROM; any other nibble
// gives null.
std::vector<std::uint8_t>* SimChip::Area(std::uint8_t command) {
  switch (command & 0x0F) {
    case 0x01:
      return &memory_.Code;
    case 0x02:
      return &memory_.Option;
    case 0x03:
      return &memory_.Eeprom;
    default:
      return nullptr;
  }
}

// The reply is a length byte, the data, a CRC over both sent high byte first, and an ACK; e.g.
// data {0x12} gives 01 12 crcH crcL 79. The N-th reply listed in BadCrcReplies has its low CRC
// byte flipped.
void SimChip::DataReply(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& reply) {
  std::vector<std::uint8_t> framed;
  framed.push_back(static_cast<std::uint8_t>(data.size()));
  framed.insert(framed.end(), data.begin(), data.end());
  std::uint16_t crc = Crc(framed.data(), framed.size());
  if (Contains(config_.Fault.BadCrcReplies, ++dataReplies_)) crc ^= 0x00FF;
  reply.insert(reply.end(), framed.begin(), framed.end());
  reply.push_back(static_cast<std::uint8_t>(crc >> 8));
  reply.push_back(static_cast<std::uint8_t>(crc));
  reply.push_back(kAck);
}

// Every sector number is checked first, so a bad list erases nothing. With 128-byte sectors,
// sector 3 covers 0x180 to 0x1FF, and the 384-byte option area accepts only sectors 0 to 2.
bool SimChip::EraseSectors(const std::uint8_t* list, std::size_t n, bool code) {
  auto& area = code ? memory_.Code : memory_.Option;
  for (std::size_t i = 0; i < n; ++i)
    if ((list[i] + 1u) * kSimSectorSize > area.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    std::fill_n(area.begin() + list[i] * kSimSectorSize, kSimSectorSize, config_.ErasedValue);
  return true;
}

// The caller has checked the range. A cell listed as bad gets its lowest bit flipped before
// storing. Example: in flash, writing 0x00 over 0xF0 stores 0x00, but writing 0xFF over 0x0F keeps
// 0x0F.
void SimChip::WriteFlash(std::vector<std::uint8_t>& area, std::uint32_t address,
                         const std::uint8_t* data, std::size_t n, bool code) {
  const bool flash = &area != &memory_.Eeprom;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t a = address + static_cast<std::uint32_t>(i);
    std::uint8_t v = data[i];
    const std::vector<std::uint32_t>& bad =
        code                       ? config_.Fault.BadCells
        : &area == &memory_.Option ? config_.Fault.BadOptionCells
        : &area == &memory_.Eeprom ? config_.Fault.BadEepromCells
                                   : config_.Fault.BadCells;
    if ((code || &area != &memory_.Code) && Contains(bad, a)) v ^= 0x01;
    // Programming flash can only clear bits; EEPROM cells are rewritten.
    area[a] = flash ? static_cast<std::uint8_t>(area[a] & v) : v;
  }
}

// In Idle a frame is a command byte and its complement. Erase, write and read commands then take
// one or two parameter frames, each checked by CRC and range before an ACK. A silenced chip, or
// one whose application runs, swallows one byte at a time without answering.
std::size_t SimChip::ChipV02(std::vector<std::uint8_t>& reply) {
  const auto& p = pending_;
  if (silenced_ || state_ == State::Running) return 1;

  // Each NACK since the last ACK counts. From the fourth on, a chip waiting for parameters drops
  // the command and returns to Idle, so the host's next frame is read as a new command.
  auto nack = [&](std::size_t used) {
    reply.push_back(kNack);
    if (++nacks_ >= kMaxNacks && !AtFrameStart()) state_ = State::Idle;
    return used;
  };
  auto ack = [&] {
    reply.push_back(kAck);
    nacks_ = 0;
  };

  switch (state_) {
    case State::Unsynced:
      // Before sync any byte other than 0x7F is ignored; SilentAfterSync lets this one ACK through
      // and then mutes the chip.
      if (p[0] == kSync) {
        reply.push_back(kAck);
        state_ = State::Idle;
        if (config_.Fault.SilentAfterSync) silenced_ = true;
      }
      return 1;

    case State::Idle: {
      if (p[0] == kSync) {
        reply.push_back(kNack);
        return 1;
      }
      if (p.size() < 2) return 0;
      const std::uint8_t c = p[0];
      // The frame is counted only once both bytes are present, so a command split over two calls
      // counts once.
      Verdict v = CountFrame();
      if (v == Verdict::Vanish) return 0;
      if (v == Verdict::Drop) return 2;
      // Version commands 0x00 and 0x01 are always accepted, anything else only if listed in
      // Orders. Example: 0x21 0xDE passes, but 0x21 0xDF is refused because the two do not XOR to
      // 0xFF.
      const bool listed =
          c == 0x00 || c == 0x01 ||
          std::find(config_.Orders.begin(), config_.Orders.end(), c) != config_.Orders.end();
      if (v == Verdict::WrongAck || (c ^ p[1]) != 0xFF || !listed) return nack(2);
      ack();
      command_ = c;
      switch (c) {
        case 0x00:
        case 0x01: {
          std::vector<std::uint8_t> d{config_.Version};
          d.insert(d.end(), config_.Orders.begin(), config_.Orders.end());
          DataReply(d, reply);
          break;
        }
        case 0x02: {
          std::string_view name = config_.Fault.WrongModel ? std::string_view(kWrongModel)
                                                           : std::string_view(config_.Model);
          if (name.size() > 255) name = name.substr(0, 255);
          DataReply(std::vector<std::uint8_t>(name.begin(), name.end()), reply);
          break;
        }
        case 0x11:
        case 0x12:
        case 0x13:
          state_ = State::EraseList;
          break;
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x31:
        case 0x32:
        case 0x33:
          state_ = State::Address;
          break;
        // Both finish commands start the application; V02 frames are then ignored until the next
        // Boot or PowerOff.
        case 0x91:
        case 0x92:
          ++finishes_;
          state_ = State::Running;
          break;
        default:
          break;
      }
      return 2;
    }

    case State::EraseList: {
      // The frame is 0xFF 0x00 to erase the whole area, or a count, that many sector numbers and a
      // CRC. Example: 02 05 06 c c is five bytes and erases sectors 5 and 6.
      const bool all = p[0] == 0xFF;
      const std::size_t len = all ? 2 : p[0] + 3u;
      if (p.size() < len) return 0;
      Verdict v = CountFrame();
      if (v == Verdict::Vanish) return 0;
      if (v == Verdict::Drop) return len;
      if (v == Verdict::WrongAck) return nack(len);
      // Only 0x12 erases the option area. 0x11 and 0x13 erase code, but 0x13 refuses any sector
      // list.
      const bool code = command_ != 0x12;
      if (all) {
        if (p[1] != 0x00) return nack(len);
        auto& area = code ? memory_.Code : memory_.Option;
        std::fill(area.begin(), area.end(), config_.ErasedValue);
      } else {
        if (Crc(p.data(), len - 2) != ((p[len - 2] << 8) | p[len - 1])) return nack(len);
        if (command_ == 0x13 || !EraseSectors(p.data() + 1, p[0], code)) return nack(len);
      }
      ack();
      state_ = State::Idle;
      return len;
    }

    case State::Address: {
      // 0x21 and 0x31 carry a four-byte address, the others two, high byte first and then a CRC;
      // e.g. 00 00 01 80 c c selects 0x180.
      const bool isLong = command_ == 0x21 || command_ == 0x31;
      const std::size_t len = isLong ? 6 : 4;
      if (p.size() < len) return 0;
      Verdict v = CountFrame();
      if (v == Verdict::Vanish) return 0;
      if (v == Verdict::Drop) return len;
      if (v == Verdict::WrongAck) return nack(len);
      if (Crc(p.data(), len - 2) != ((p[len - 2] << 8) | p[len - 1])) return nack(len);
      std::uint32_t a = 0;
      for (std::size_t i = 0; i < len - 2; ++i) a = (a << 8) | p[i];
      // Area is not null here, since only commands with low nibble 1 to 3 reach Address. An
      // address at or past the area's end is refused.
      if (a >= Area(command_)->size()) return nack(len);
      address_ = a;
      ack();
      state_ = (command_ & 0xF0) == 0x30 ? State::Length : State::Data;
      return len;
    }

    // The data read follows the ACK raw, with no length or CRC of its own; a count reaching past
    // the area's end is refused.
    case State::Length: {
      if (p.size() < 3) return 0;
      Verdict v = CountFrame();
      if (v == Verdict::Vanish) return 0;
      if (v == Verdict::Drop) return 3;
      if (v == Verdict::WrongAck) return nack(3);
      const std::uint8_t n = p[0];
      if (Crc(p.data(), 1) != ((p[1] << 8) | p[2])) return nack(3);
      const auto& area = *Area(command_);
      if (address_ + n > area.size()) return nack(3);
      ack();
      reply.insert(reply.end(), area.begin() + address_, area.begin() + address_ + n);
      state_ = State::Idle;
      return 3;
    }

    // The CRC covers the count and the data; e.g. a count of 16 makes a 19-byte frame.
    case State::Data: {
      const std::size_t len = p[0] + 3u;
      if (p.size() < len) return 0;
      Verdict v = CountFrame();
      if (v == Verdict::Vanish) return 0;
      if (v == Verdict::Drop) return len;
      if (v == Verdict::WrongAck) return nack(len);
      const std::uint8_t n = p[0];
      if (Crc(p.data(), n + 1u) != ((p[len - 2] << 8) | p[len - 1])) return nack(len);
      auto& area = *Area(command_);
      if (address_ + n > area.size()) return nack(len);
      // The piece fails, and so does every try after it (the engine tries a
      // refused frame again).
      if (&area == &memory_.Option && config_.Fault.OptionFail != Faults::OptionFailure::None &&
          (optionFailed_ || optionPieces_++ == config_.Fault.OptionFailPiece)) {
        // Example: OptionFailPiece 2 stores the first two option pieces that pass the CRC and
        // range checks and fails the third. The counter stops advancing once optionFailed_ is set.
        optionFailed_ = true;
        // The default branch cuts the chip off: returning 0 leaves the frame unconsumed, and
        // Receive then clears all pending input.
        switch (config_.Fault.OptionFail) {
          case Faults::OptionFailure::Nack:
            return nack(len);
          case Faults::OptionFailure::Silent:
            silenced_ = true;
            return len;
          default:
            vanished_ = true;
            return 0;
        }
      }
      WriteFlash(area, address_, p.data() + 1, n, command_ == 0x21);
      ack();
      state_ = State::Idle;
      return len;
    }

    case State::Running:
      return 1;
  }
  return 1;
}

// Builds the answer head, the target id, the instruction and the status high byte first; byte 13
// is the XOR of bytes 0 to 12, and the trailer comes last.
void SimChip::V01Reply(std::uint8_t instruction, std::uint16_t status,
                       std::vector<std::uint8_t>& reply) {
  std::uint8_t r[15] = {kV01AnswerHead[0],
                        kV01AnswerHead[1],
                        kV01AnswerHead[2],
                        kV01AnswerHead[3],
                        targetId_[0],
                        targetId_[1],
                        0x00,
                        instruction,
                        static_cast<std::uint8_t>(status >> 8),
                        static_cast<std::uint8_t>(status),
                        0x00,
                        0x00,
                        0x00,
                        0x00,
                        kV01Trailer};
  std::uint8_t x = 0;
  for (int i = 0; i < 13; ++i) x ^= r[i];
  r[13] = x;
  reply.insert(reply.end(), r, r + sizeof r);
}

// Starts with a three-byte sync request in either of two forms, answered with the chip id, which
// leads to Idle. Requests then run 13 + n bytes, byte 9 giving the payload length n; bytes that
// fit nothing are skipped one at a time.
std::size_t SimChip::ChipV01(std::vector<std::uint8_t>& reply) {
  const auto& p = pending_;
  if (state_ == State::Running) return 1;

  // Sync is heard again in Idle and repeats the identification. A silenced chip no longer matches
  // it here, so such bytes are skipped below.
  if (p[0] == kV01Sync33[0] && !silenced_) {
    if (p.size() < 3) return 0;
    bool v33 = std::memcmp(p.data(), kV01Sync33, 3) == 0;
    bool v50 = std::memcmp(p.data(), kV01Sync50, 3) == 0;
    if (!v33 && !v50) return 1;
    syncVoltage_ = v33 ? 1 : 0;
    const std::uint16_t id =
        config_.Fault.WrongModel ? static_cast<std::uint16_t>(~config_.ChipId) : config_.ChipId;
    const std::uint8_t answer[17] = {kV01AnswerHead[0],
                                     kV01AnswerHead[1],
                                     kV01AnswerHead[2],
                                     kV01AnswerHead[3],
                                     targetId_[0],
                                     targetId_[1],
                                     0x00,
                                     0x00,
                                     0x90,
                                     0x00,
                                     0x00,
                                     0x00,
                                     static_cast<std::uint8_t>(id >> 8),
                                     static_cast<std::uint8_t>(id),
                                     0x00,
                                     0x00,
                                     kV01Trailer};
    reply.insert(reply.end(), answer, answer + sizeof answer);
    state_ = State::Idle;
    if (config_.Fault.SilentAfterSync) silenced_ = true;
    return 3;
  }
  if (state_ != State::Idle || p[0] != kV01RequestHead[0]) return 1;
  if (p.size() < 10) return 0;
  const std::size_t n = p[9];
  const std::size_t len = 13 + n;
  if (p.size() < len) return 0;
  if (std::memcmp(p.data(), kV01RequestHead, sizeof kV01RequestHead) != 0) return 1;

  Verdict v = CountFrame();
  if (v == Verdict::Vanish) return 0;
  if (v == Verdict::Drop || silenced_) return len;
  const std::uint8_t instr = p[7];
  if (v == Verdict::WrongAck) {
    V01Reply(instr, kV01Refused, reply);
    return len;
  }
  // The XOR runs over bytes 0 to 10 + n, which includes the zero byte after the payload. That
  // check byte and then the trailer must follow.
  std::uint8_t x = 0;
  for (std::size_t i = 0; i <= 10 + n; ++i) x ^= p[i];
  // The finish request 0x82 may use the id 00 82 instead of targetId_; every other request must
  // carry targetId_.
  const bool finishId = p[4] == kV01FinishId[0] && p[5] == kV01FinishId[1] && instr == 0x82;
  const bool idOk = finishId || (p[4] == targetId_[0] && p[5] == targetId_[1]);
  if (!idOk || p[6] != 0 || p[8] != 0 || p[10 + n] != 0 || p[11 + n] != x ||
      p[12 + n] != kV01Trailer) {
    V01Reply(instr, kV01BadFrame, reply);
    return len;
  }
  const std::uint8_t* pay = p.data() + 10;
  std::uint16_t status = kV01Ok;
  switch (instr) {
    case 0x80:
      break;    // connect
    case 0x84:  // erase the code flash
      std::fill(memory_.Code.begin(), memory_.Code.end(), config_.ErasedValue);
      break;
    case 0x00: {  // write code: 00 00 AH AL 00 len data
      // Bytes 2 and 3 are the address, high byte first, byte 5 is the count and the data starts at
      // byte 6; the count must fill the payload exactly. Example: n = 10 carries 4 data bytes.
      const std::uint32_t a = (pay[2] << 8) | pay[3];
      const std::size_t count = n >= 6 ? pay[5] : 0;
      if (n < 6 || count + 6 != n || a + count > memory_.Code.size()) {
        status = kV01BadRange;
        break;
      }
      WriteFlash(memory_.Code, a, pay + 6, count, true);
      break;
    }
    case 0x8D:  // option settings at their fixed offsets
      if (n != 10) {
        status = kV01BadFrame;
        break;
      }
      memory_.Option[0x30] = pay[0];
      memory_.Option[0x31] = pay[1];
      memory_.Option[0x39] = pay[2];
      memory_.Option[0x38] = pay[3];
      memory_.Option[0x32] = pay[7];
      memory_.Option[0x3A] = pay[8];
      break;
    case 0x8F:  // option block, low half
      if (n != 16) {
        status = kV01BadFrame;
        break;
      }
      std::copy(pay, pay + 16, memory_.Option.begin());
      break;
    case 0x8E:  // option block, high half
      if (n != 32) {
        status = kV01BadFrame;
        break;
      }
      std::copy(pay, pay + 32, memory_.Option.begin() + 0x80);
      break;
    case 0x82:
      ++finishes_;
      state_ = State::Running;
      break;
    default:
      status = kV01Unknown;
      break;
  }
  V01Reply(instr, status, reply);
  return len;
}

// The areas are written in turn and the first failure stops the loop, leaving earlier files in
// place and naming the failing path in error.
bool SimChip::Dump(const std::string& dir, const std::string& prefix, std::string& error) const {
  const std::pair<const char*, const std::vector<std::uint8_t>*> files[] = {
      {"code.bin", &memory_.Code},
      {"option.bin", &memory_.Option},
      {"eeprom.bin", &memory_.Eeprom}};
  for (const auto& [name, bytes] : files) {
    std::string path = dir + "/" + prefix + name;
    if (!WriteFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
      error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

// Adds faultDelay, latency and up to JitterMs in microsecond steps drawn from randomState, which
// the caller keeps so a seed repeats its spread. UsbFrames rounds up to the next whole
// millisecond. Example: arriving at 10.2 ms with 1 ms latency and no jitter gives 11.2 ms, sent at
// 12 ms.
SimClock::time_point AdapterTiming::SendAt(SimClock::time_point arrived,
                                           std::chrono::milliseconds faultDelay,
                                           std::uint64_t& randomState) const {
  auto at = arrived + faultDelay + std::chrono::milliseconds(LatencyMs);
  if (JitterMs != 0) {
    // xorshift64: reproducible spreads without a shared generator.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 7;
    randomState ^= randomState << 17;
    at += std::chrono::microseconds(randomState % (1000ull * JitterMs + 1));
  }
  if (UsbFrames) {
    const auto sinceEpoch = at.time_since_epoch();
    const auto frame = std::chrono::duration_cast<SimClock::duration>(std::chrono::milliseconds(1));
    const auto rest = sinceEpoch % frame;
    if (rest != SimClock::duration::zero()) at += frame - rest;
  }
  return at;
}

}  // namespace qzisp::sim
