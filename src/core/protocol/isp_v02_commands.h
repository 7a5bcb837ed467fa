#pragma once
// The ISP_V02 boot code's commands, as they travel in a command frame
// (command, complement), over the serial line and in HID reports alike,
// and what a chip's command list says it can do.
#include <cstdint>

namespace qzisp {

enum class Cmd : std::uint8_t {
  GetVersionAdmin = 0x00,  // version and command list, Administrator != 0
  GetVersion = 0x01,       // the same, Administrator == 0
  GetModel = 0x02,         // model name as text
  EraseSectors = 0x11,     // sector list, or erase-all frame when 0x13 is missing
  EraseOption = 0x12,
  EraseAll = 0x13,     // whole code flash
  WriteCode = 0x21,    // long address
  WriteOption = 0x22,  // short address
  WriteEeprom = 0x23,  // short address
  ReadCode = 0x31,     // long address
  ReadOption = 0x32,   // short address
  ReadEeprom = 0x33,   // short address
  Finish = 0x91,
  FinishAlt = 0x92,
};

constexpr std::uint8_t operator+(Cmd c) {
  return static_cast<std::uint8_t>(c);
}

// What the chip's boot code reported about itself, read once by
// GetVersionAndOrder and asked from here. An engine that has no command
// list (ISP_V01) reports nothing it can read back.
struct ChipCapabilities {
  bool ReadCode = false;
  bool ReadOption = false;
  bool ReadEeprom = false;

  static ChipCapabilities FromCommands(const std::uint8_t* commands, std::uint32_t count) {
    ChipCapabilities c;
    for (std::uint32_t i = 0; i < count; ++i) {
      c.ReadCode = c.ReadCode || commands[i] == +Cmd::ReadCode;
      c.ReadOption = c.ReadOption || commands[i] == +Cmd::ReadOption;
      c.ReadEeprom = c.ReadEeprom || commands[i] == +Cmd::ReadEeprom;
    }
    return c;
  }
};

}  // namespace qzisp
