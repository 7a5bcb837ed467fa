// Verify means everything written: the code, the option area as it was
// written (serial number, ID, code CRC, code options, protection) and the
// EEPROM are read back, and the first difference is named.
#include <gtest/gtest.h>

#include "sim/sim_faults.h"
#include "task_support.h"

namespace qzisp::test {
namespace {

class VerifyTest : public TaskSimTest {};

TEST_F(VerifyTest, AWrongCellInAnyAreaFailsVerifyNamingTheArea) {
  struct Case {
    const char* fault;     // qzisp-sim's fault text, "" for a sound chip
    const char* expected;  // the failure, "" for a pass
  };
  const Case cases[] = {
      {"", ""},
      {"option-cell=0x00",
       "Option verify failed at address 0x00: wrote 00, read 01."},  // serial number
      {"option-cell=0x88",
       "Option verify failed at address 0x88: wrote 88, read 89."},  // protection
      {"eeprom-cell=0x3", "EEPROM verify failed at address 0x0003: wrote 44, read 45."},
      {"cell=0x10", "Code verify failed at address 0x0010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    fleet.Stop();
    tasks.clear();
    sinks.clear();
    // Protection group 3 both ways: 0x88 holds 0x88 on this family.
    WriteFile(Path("profile.ini"),
              "[QZ52R710T4]\nSaveConfig=1\nISP_VER=2\nOPTION1_IAP_RD=8\nOPTION1_IAP_EW=8\n");
    profile = std::make_unique<Profile>(Path("profile.ini"));
    LoadModel("QZ52R710T4", 2, 600);
    WriteFile(Path("e.bin"), std::string("\x11\x22\x33\x44\x55\x66", 6));
    ASSERT_TRUE(doc.ReadEepromFile(Path("e.bin")));
    sim::ChipConfig config;
    if (*c.fault) {
      std::string error;
      ASSERT_TRUE(sim::ParseFault(c.fault, config.Fault, error)) << error;
    }
    StartChips(1, config);
    ProgrammingTask& task = NewTask(1);
    task.SetVerify(true);
    RecordingSink& sink = RunOnce(task);
    if (!*c.expected) {
      EXPECT_EQ(sink.success, 1u) << sink.Everything();
      for (const char* step :
           {"Option verify success", "EEPROM verify success", "Code verify success"})
        EXPECT_NE(sink.Everything().find(step), std::string::npos) << step;
      continue;
    }
    EXPECT_EQ(sink.success, 0u);
    EXPECT_EQ(sink.failure, 1u);
    EXPECT_NE(task.LastMessage().find(c.expected), std::string::npos) << task.LastMessage();
  }
}

}  // namespace
}  // namespace qzisp::test
