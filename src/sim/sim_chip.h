#pragma once
// SimChip: a programmer adapter with a target chip behind it, as a byte
// stream machine without I/O. The adapter answers its own commands ("2STOP",
// power, target baud) and passes everything else to the chip's boot code,
// which speaks ISP_V02 or ISP_V01 and keeps code flash, option area and
// EEPROM in memory. SimPipe (in-process) and SimServer (pseudo-terminal)
// carry its bytes.
//
// Not thread-safe: its carrier serialises access.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_faults.h"

namespace qzisp::sim {

using SimClock = std::chrono::steady_clock;

// The programmed option bytes are 0x00-0xFF; the read-back reads 384.
inline constexpr std::uint32_t kSimOptionSize = 384;
inline constexpr std::uint32_t kSimEepromSize = 2048;
inline constexpr std::uint32_t kSimSectorSize = 128;

// How the adapter in front of the chip answers: a real USB serial adapter
// adds latency (its driver, a hub, a busy host) that varies from frame to
// frame, and a full-speed USB device sends only at 1 ms frame boundaries.
struct AdapterTiming {
  std::uint32_t LatencyMs = 0;  // every answer this much later
  std::uint32_t JitterMs = 0;   // and up to this much more, at random per answer
  bool UsbFrames = false;       // answers leave on 1 ms boundaries

  // When an answer whose frame arrived at `arrived` starts on its way
  // (before its own time on the line), given the adapter's extra `delay`.
  SimClock::time_point SendAt(SimClock::time_point arrived, std::chrono::milliseconds faultDelay,
                              std::uint64_t& randomState) const;
};

struct ChipConfig {
  int Generation = 2;                // 1 = ISP_V01, 2 = ISP_V02
  std::string Model = "QZ52R710T4";  // V02 model text
  std::uint16_t ChipId = 3;          // V01 chip identifier
  std::uint32_t CodeSize = 0x10000;
  std::uint8_t Version = 0x12;  // V02 version byte
  // V02 command list; the version commands need no entry.
  std::vector<std::uint8_t> Orders = {0x02, 0x11, 0x12, 0x13, 0x21, 0x22,
                                      0x23, 0x31, 0x32, 0x33, 0x91, 0x92};
  std::uint8_t ErasedValue = 0xFF;
  bool PoweredAtStart = true;  // a target supplied before the adapter's first command
  Faults Fault;
  AdapterTiming Timing;
};

// Reads [MCU] ID and [ROM] Size from the model's description beside the
// program (when there is one) into the config.
void ApplyModelDescription(ChipConfig& config, const std::string& programDir);

struct ChipMemory {
  std::vector<std::uint8_t> Code, Option, Eeprom;
};

class SimChip {
 public:
  explicit SimChip(ChipConfig config);

  // Host bytes in, at time `now`; what goes back is appended to `reply`.
  void Receive(const std::uint8_t* data, std::size_t length, SimClock::time_point now,
               std::vector<std::uint8_t>& reply);

  const ChipConfig& Config() const { return config_; }
  // A chip swapped in the socket: the faults it shows from now on.
  void SetFaults(const Faults& faults) {
    config_.Fault = faults;
    silenced_ = false;
  }
  const ChipMemory& Memory() const { return memory_; }
  ChipMemory& Memory() { return memory_; }
  // code.bin, option.bin, eeprom.bin as <dir>/<prefix>code.bin ...
  bool Dump(const std::string& dir, const std::string& prefix, std::string& error) const;

  // What the adapter and the chip saw, for tests.
  bool Vanished() const { return vanished_; }
  bool Powered() const { return powered_; }
  std::uint8_t LastPowerByte() const { return lastPower_; }
  std::uint32_t TargetBaud() const { return targetBaud_; }
  std::uint32_t Boots() const { return boots_; }    // power-ups of the target
  std::uint32_t Frames() const { return frames_; }  // frames counted for faults
  std::uint32_t Finishes() const { return finishes_; }
  std::uint8_t SyncVoltage() const { return syncVoltage_; }  // V01: 1 = 3.3 V request

 private:
  enum class State {
    Unsynced,   // waiting for 0x7F (V02) or the sync request (V01)
    Idle,       // synchronised, between commands
    EraseList,  // V02: sector list or erase-all frame
    Address,    // V02: address frame
    Length,     // V02: read length frame
    Data,       // V02: write data frame
    Running,    // after finish: the application runs, the boot code is deaf
  };
  enum class Verdict { Carry, Drop, WrongAck, Vanish };

  bool AtFrameStart() const;
  // Adapter command at the head of pending_: bytes consumed, 0 = none,
  // -1 = need more bytes.
  int TryAdapterCommand(std::vector<std::uint8_t>& reply);
  // Chip frame at the head of pending_: bytes consumed, 0 = need more.
  std::size_t ChipV02(std::vector<std::uint8_t>& reply);
  std::size_t ChipV01(std::vector<std::uint8_t>& reply);
  Verdict CountFrame();
  void Boot();
  void PowerOff();
  void DataReply(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& reply);
  bool EraseSectors(const std::uint8_t* list, std::size_t n, bool code);
  void WriteFlash(std::vector<std::uint8_t>& area, std::uint32_t address, const std::uint8_t* data,
                  std::size_t n, bool code);
  std::vector<std::uint8_t>* Area(std::uint8_t command);
  void V01Reply(std::uint8_t instruction, std::uint16_t status, std::vector<std::uint8_t>& reply);

  ChipConfig config_;
  ChipMemory memory_;
  std::vector<std::uint8_t> pending_;
  SimClock::time_point lastByte_{};
  State state_ = State::Unsynced;
  std::uint8_t command_ = 0;
  std::uint32_t address_ = 0;
  std::uint32_t nacks_ = 0;
  bool powered_ = true;
  bool vanished_ = false;
  bool silenced_ = false;
  std::uint8_t lastPower_ = 0;
  std::uint32_t targetBaud_ = 0;
  std::uint32_t boots_ = 0;
  std::uint32_t frames_ = 0;
  std::uint32_t dataReplies_ = 0;
  std::uint32_t optionPieces_ = 0;  // option write pieces received, for OptionFail
  bool optionFailed_ = false;
  std::uint32_t finishes_ = 0;
  std::uint8_t syncVoltage_ = 0;
  std::uint8_t targetId_[2] = {0x5A, 0xA5};
};

}  // namespace qzisp::sim
