#pragma once
// Faults the simulated chip can be told to show, and their text form
// (qzisp-sim --fault SPEC). Frames are counted from 1 over the life of the
// chip: V02 command and parameter frames, V01 request frames.
#include <cstdint>
#include <string>
#include <vector>

namespace qzisp::sim {

struct Faults {
  std::vector<std::uint32_t> DropFrames;      // lost on the line: no answer, no effect
  std::vector<std::uint32_t> WrongAckFrames;  // answered 0x1F instead of 0x79, not carried out
  std::vector<std::uint32_t>
      BadCrcReplies;  // n-th V02 data reply (version, model) with a wrong CRC
  bool SilentAfterSync =
      false;                // V02: 0x79 to the first 0x7F, then nothing; V01: no connect replies
  bool WrongModel = false;  // another model name (V02) or chip identifier (V01)
  std::uint32_t VanishAtFrame = 0;      // the port disappears when this frame arrives (0 = never)
  std::uint32_t ReplyDelayMs = 0;       // every answer comes this much later
  std::vector<std::uint32_t> BadCells;  // code addresses that store a wrong byte
  std::vector<std::uint32_t> BadOptionCells;  // option area addresses likewise
  std::vector<std::uint32_t> BadEepromCells;  // EEPROM addresses likewise
  // ISP_V02: the option write's piece of this index (0 = the first, counted
  // over the chip's life) fails, the pieces before it stored: answered with
  // a NACK, or the chip goes silent, or the port vanishes.
  enum class OptionFailure { None, Nack, Silent, Vanish };
  OptionFailure OptionFail = OptionFailure::None;
  std::uint32_t OptionFailPiece = 0;

  bool Any() const;
};

// Adds one fault description ("drop=5", "wrong-model", ...) to faults;
// false with a message for a bad one.
bool ParseFault(const std::string& text, Faults& faults, std::string& error);

// The list of fault descriptions for --help.
extern const char kFaultHelp[];

}  // namespace qzisp::sim
