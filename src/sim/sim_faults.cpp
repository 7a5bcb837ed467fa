/*
 * Turns fault options written as kind or kind=N into a Faults record, and gives their help text.
 * ParseFault splits at the first '=' and parses the number with ParseNumber. It then checks the
 * kind's argument rule before setting or appending to the matching field. Repeated list faults
 * accumulate, while single-valued ones keep the last value. Faults::Any reports whether any fault
 * field is set.
 */
#include "sim/sim_faults.h"

#include <cstdlib>

namespace qzisp::sim {
namespace {

// Accepts decimal, 0x hexadecimal or leading-zero octal, as strtoull with base 0 reads them. It
// rejects empty text, more than 12 characters, trailing characters and values above 32 bits; e.g.
// "0x1F" gives 31 and "12k" fails.
bool ParseNumber(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // strtoull would accept a leading minus and wrap it to a huge value, so the sign is refused
  // here. end equal to the start means no digits were read.
  if (end == text.c_str() || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

const char kFaultHelp[] =
    "  drop=N          frame N is lost on the line: no answer, no effect\n"
    "  wrong-ack=N     frame N is answered with 0x1F instead of 0x79 and not carried out\n"
    "  bad-crc=N       the N-th version or model reply carries a wrong CRC (ISP_V02)\n"
    "  silent-after-sync  answer the first 0x7F with 0x79, then stay silent\n"
    "                  (ISP_V01: the answer, then no connect replies)\n"
    "  wrong-model     report another model name (ISP_V02) or chip identifier (ISP_V01)\n"
    "  vanish=N        the port disappears when frame N arrives\n"
    "  slow=MS         every answer comes MS milliseconds late\n"
    "  cell=ADDR       the code flash cell at ADDR stores a wrong byte\n"
    "  option-cell=ADDR  the option area cell at ADDR stores a wrong byte\n"
    "  eeprom-cell=ADDR  the EEPROM cell at ADDR stores a wrong byte\n"
    "  option-nack=K / option-silent=K / option-vanish=K\n"
    "                  ISP_V02: the option write's piece K (from 0, over the chip's life)\n"
    "                  fails, the pieces before it stored: a NACK, silence, or the port gone\n"
    "Frames are counted from 1 over the chip's life: ISP_V02 command and parameter\n"
    "frames, ISP_V01 requests. Numbers may be decimal or 0x hexadecimal.\n";

bool Faults::Any() const {
  return !DropFrames.empty() || !WrongAckFrames.empty() || !BadCrcReplies.empty() ||
         SilentAfterSync || WrongModel || VanishAtFrame != 0 || ReplyDelayMs != 0 ||
         !BadCells.empty() || !BadOptionCells.empty() || !BadEepromCells.empty() ||
         OptionFail != OptionFailure::None;
}

bool ParseFault(const std::string& text, Faults& faults, std::string& error) {
  // Without '=', substr takes the whole text as the kind and hasArg stays false. "drop=" does have
  // an argument, which ParseNumber rejects as empty.
  const auto eq = text.find('=');
  const std::string kind = text.substr(0, eq);
  const bool hasArg = eq != std::string::npos;
  std::uint32_t n = 0;
  if (hasArg && !ParseNumber(text.substr(eq + 1), n)) {
    error = "bad number in fault \"" + text + "\"";
    return false;
  }
  // positive demands N of at least 1, as frame and reply numbers start at 1. Cell addresses,
  // delays and option pieces may be 0.
  auto needArg = [&](bool positive) {
    if (!hasArg || (positive && n == 0)) {
      error = "fault \"" + kind + "\" needs " + (positive ? "a number from 1" : "a number");
      return false;
    }
    return true;
  };
  auto noArg = [&] {
    if (hasArg) error = "fault \"" + kind + "\" takes no value";
    return !hasArg;
  };
  if (kind == "drop") {
    if (!needArg(true)) return false;
    faults.DropFrames.push_back(n);
  } else if (kind == "wrong-ack") {
    if (!needArg(true)) return false;
    faults.WrongAckFrames.push_back(n);
  } else if (kind == "bad-crc") {
    if (!needArg(true)) return false;
    faults.BadCrcReplies.push_back(n);
  } else if (kind == "silent-after-sync") {
    if (!noArg()) return false;
    faults.SilentAfterSync = true;
  } else if (kind == "wrong-model") {
    if (!noArg()) return false;
    faults.WrongModel = true;
  } else if (kind == "vanish") {
    if (!needArg(true)) return false;
    faults.VanishAtFrame = n;
  } else if (kind == "slow") {
    if (!needArg(false)) return false;
    faults.ReplyDelayMs = n;
  } else if (kind == "option-nack" || kind == "option-silent" || kind == "option-vanish") {
    if (!needArg(false)) return false;
    faults.OptionFail = kind == "option-nack"     ? Faults::OptionFailure::Nack
                        : kind == "option-silent" ? Faults::OptionFailure::Silent
                                                  : Faults::OptionFailure::Vanish;
    faults.OptionFailPiece = n;
  } else if (kind == "cell" || kind == "option-cell" || kind == "eeprom-cell") {
    if (!needArg(false)) return false;
    (kind == "cell"          ? faults.BadCells
     : kind == "option-cell" ? faults.BadOptionCells
                             : faults.BadEepromCells)
        .push_back(n);
  } else {
    error = "unknown fault \"" + kind + "\"";
    return false;
  }
  return true;
}

}  // namespace qzisp::sim
