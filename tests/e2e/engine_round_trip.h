#pragma once
// What every transport's end-to-end test does with an engine that has shaken
// hands: erase and write code, EEPROM and option area, read each back and
// compare, finish, and then check that the simulated chip holds it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/protocol/qz_comm.h"
#include "sim/sim_chip.h"

namespace qzisp::test {

inline std::vector<std::uint8_t> Pattern(std::size_t n, int seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>((i * 13 + static_cast<unsigned>(seed)) ^ (i >> 8));
  return v;
}

struct WrittenAreas {
  std::vector<std::uint8_t> Code, Eeprom, Option;
};

// Erases, writes, reads back and compares each area, then finishes and
// powers down with the pass status. Failures are reported to the test.
inline WrittenAreas ProgramAndReadBack(CQzComm& engine, std::size_t codeSize) {
  WrittenAreas w{Pattern(codeSize, 1), Pattern(64, 2), Pattern(256, 3)};
  EXPECT_TRUE(engine.EraseCode(nullptr, 0));
  for (std::uint32_t a = 0; a < w.Code.size(); a += 32)
    if (!engine.WriteCode(w.Code.data() + a, a, 32))
      return ADD_FAILURE() << "WriteCode at " << a, w;
  for (std::uint32_t a = 0; a < w.Eeprom.size(); a += 4)
    if (!engine.WriteEEPROM(w.Eeprom.data() + a, a, 4))
      return ADD_FAILURE() << "WriteEEPROM at " << a, w;
  EXPECT_TRUE(engine.EraseOption(nullptr, 0));
  for (std::uint32_t a = 0; a < w.Option.size(); a += 32)
    if (!engine.WriteOption(w.Option.data() + a, a, 32))
      return ADD_FAILURE() << "WriteOption at " << a, w;

  std::vector<std::uint8_t> code(w.Code.size()), option(w.Option.size()), eeprom(w.Eeprom.size());
  for (std::uint32_t a = 0; a < code.size(); a += 32)
    if (!engine.ReadCode(&code[a], a, 32)) return ADD_FAILURE() << "ReadCode at " << a, w;
  for (std::uint32_t a = 0; a < option.size(); a += 32)
    if (!engine.ReadOption(&option[a], a, 32)) return ADD_FAILURE() << "ReadOption at " << a, w;
  for (std::uint32_t a = 0; a < eeprom.size(); a += 4)
    if (!engine.ReadEEPROM(&eeprom[a], a, 4)) return ADD_FAILURE() << "ReadEEPROM at " << a, w;
  EXPECT_EQ(code, w.Code);
  EXPECT_EQ(option, w.Option);
  EXPECT_EQ(eeprom, w.Eeprom);
  EXPECT_TRUE(engine.Finish());
  engine.PowerDown(true, 0, false);
  return w;
}

// The chip holds what was written, and nothing past the code.
inline void ExpectChipHolds(const sim::ChipMemory& m, const WrittenAreas& w) {
  EXPECT_TRUE(std::equal(w.Code.begin(), w.Code.end(), m.Code.begin()));
  EXPECT_TRUE(std::all_of(m.Code.begin() + static_cast<std::ptrdiff_t>(w.Code.size()), m.Code.end(),
                          [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(w.Option.begin(), w.Option.end(), m.Option.begin()));
  EXPECT_TRUE(std::equal(w.Eeprom.begin(), w.Eeprom.end(), m.Eeprom.begin()));
}

}  // namespace qzisp::test
