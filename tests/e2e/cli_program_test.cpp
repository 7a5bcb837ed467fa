// qzisp-cli program and read as a production script runs them, against
// simulated chips the command starts itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "temp_dir.h"

namespace {

class CliProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Path();
    firmware_ = std::string(QZISP_RESOURCES) + "/samples/demo-fw.hex";
  }

  int Cli(const std::string& args) {
    const std::string cmd = "QZISP_PROFILE=" + dir_ + "profile.ini " + QZISP_BIN_DIR + "/qzisp-cli " + args +
                            " >" + dir_ + "out 2>" + dir_ + "err </dev/null";
    const int raw = std::system(cmd.c_str());
    out_ = Read(dir_ + "out");
    err_ = Read(dir_ + "err");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Out(const std::string& part) const { return out_.find(part) != std::string::npos; }

  qzisp::test::TempDir temp_{"qzisp-cliprog"};
  std::string dir_, firmware_, out_, err_;
};

TEST_F(CliProgramTest, ProgramsSimulatedChipsWithTheirOwnSerialNumbers) {
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 3 --sn 10 --sn-step 1 --lang en --record " + dir_ +
                "rec.csv --log " + dir_ + "logs --verify"),
            0)
      << out_ << err_;
  EXPECT_TRUE(Out("summary: 3 chips programmed, 0 failed, on 3 ports")) << out_;
  // Which chip gets which number depends on which finishes its code first;
  // together they hold 10, 11 and 12.
  std::set<std::string> serials;
  std::regex chip("COM10[123]   code matches  SN (\\w{16})  CRC16 0x\\w{4} ok");
  for (auto it = std::sregex_iterator(out_.begin(), out_.end(), chip); it != std::sregex_iterator(); ++it)
    serials.insert((*it)[1]);
  EXPECT_EQ(serials, (std::set<std::string>{"0000000000000010", "0000000000000011", "0000000000000012"})) << out_;
  // Not a terminal: the log lines, each with its port.
  EXPECT_TRUE(std::regex_search(out_, std::regex("\\[COM102\\] \\d\\d:\\d\\d:\\d\\d <--> Download successful\n")));
  EXPECT_TRUE(std::regex_search(out_, std::regex("\\[COM10[123]\\] SN_DATA:0000000000000010\n")));
  EXPECT_TRUE(Out("<--> Code verify success"));

  const std::string record = Read(dir_ + "rec.csv");
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 4) << record;
  EXPECT_NE(record.find(",COM103,QZ52R710T4,"), std::string::npos);
  const std::string log = Read(dir_ + "logs/COM101.log");
  EXPECT_NE(log.find("<--> Download successful"), std::string::npos) << log;

  // The simulated run kept the real profile's serial numbers where they were.
  EXPECT_EQ(Read(dir_ + "profile.ini").find("OPTION0_0X00=19"), std::string::npos);
}

// The desktop program's production switches are the command line's
// defaults: the same profile keys.
TEST_F(CliProgramTest, TheProfilesVerifyRecordAndLogFolderAreTheDefaults) {
  std::ofstream(dir_ + "profile.ini") << "[Settings]\nVerify=1\nRecordFile=" << dir_ << "rec.csv\nLogFolder=" << dir_
                                      << "logs\n";
  ASSERT_EQ(Cli("program " + firmware_ + " --sim 1 --lang en"), 0) << out_ << err_;
  EXPECT_TRUE(Out("<--> Code verify success")) << out_;
  const std::string record = Read(dir_ + "rec.csv");
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;
  EXPECT_NE(Read(dir_ + "logs/COM101.log").find("<--> Download successful"), std::string::npos);
}

TEST_F(CliProgramTest, AFailedChipFailsTheRun) {
  std::ofstream(dir_ + "e.bin", std::ios::binary) << "\x01\x02\x03\x04";
  EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 --model QZ51V108 --eeprom " + dir_ + "e.bin --lang en"), 1)
      << out_ << err_;
  EXPECT_TRUE(Out("summary: 0 chips programmed, 1 failed")) << out_;
  EXPECT_TRUE(Out("last message: 烧写EEPROM失败")) << out_;
}

TEST_F(CliProgramTest, PowerOffTimeOutOfRangeInTheProfileIsRefused) {
  // Ten minutes of supply-off per power cycle would hold the run for hours.
  std::ofstream(dir_ + "profile.ini") << "[Settings]\nOffOnTime=600000\n";
  EXPECT_EQ(Cli("program " + firmware_ + " --sim 1 --lang en"), 0) << out_ << err_;
  EXPECT_NE((out_ + err_).find("OffOnTime=600000 in the profile is outside 0 to 10000 ms; 100 ms is used."),
            std::string::npos)
      << out_ << err_;
}

TEST_F(CliProgramTest, UsageErrors) {
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"program " + firmware_, "no port"},
      {"program " + firmware_ + " --sim 0", "--sim takes"},
      {"program " + firmware_ + " --sim 41", "--sim takes"},
      {"program " + firmware_ + " --sim 1 --port 3", "either --port or --sim"},
      {"program " + firmware_ + " --port COM93", "COM93 is not attached"},
      {"program " + firmware_ + " --port ttyS0", "not a port"},
      {"program " + firmware_ + " --port hid --port HID", "the same port twice: \"QZ-Debugger\" and \"HID\""},
      {"program " + firmware_ + " --port /dev/null --port /dev/null,adapter",
       "the same port twice: \"/dev/null\" and \"/dev/null,adapter\""},
      {"program " + firmware_ + " --sim 1 --sn 12345678901234567", "--sn takes"},
      {"program " + firmware_ + " --sim 1 --sn-step 70000", "--sn-step takes -65535 to 65535"},
      // A project keeps a step's magnitude in 16 bits: -65536 would be saved as 0.
      {"program " + firmware_ + " --sim 1 --id-step -65536", "--id-step takes -65535 to 65535"},
      {"program " + firmware_ + " --sim 1 --isp 3", "--isp takes 1 or 2"},
      {"program " + firmware_ + " --sim 1 --vol 12", "--vol takes"},
      {"program " + firmware_ + " --sim 1 --bogus", "unknown option --bogus"},
      {"program --sim 1", "give one firmware file"},
      {"read flash --sim 1", "read what?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cli(c.args), 2) << c.args << "\n" << out_ << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << c.args << "\nstderr: " << err_;
  }
}

TEST_F(CliProgramTest, AProfileThatCannotBeCopiedStopsASimulatedRun) {
  std::filesystem::create_directory(dir_ + "profile.ini");
  EXPECT_EQ(Cli("program " + firmware_ + " --sim 1"), 1) << out_ << err_;
  EXPECT_NE(err_.find("cannot copy the profile " + dir_ + "profile.ini"), std::string::npos) << err_;
}

TEST_F(CliProgramTest, ReadsBackIntoFiles) {
  ASSERT_EQ(Cli("read eeprom --sim 1 -o " + dir_ + "e.hex"), 0) << out_ << err_;
  EXPECT_TRUE(Out("<--> 读EEPROM成功."));
  EXPECT_EQ(Read(dir_ + "e.hex").substr(0, 17), ":020000040000FA\r\n");

  ASSERT_EQ(Cli("read code --sim 1 -o " + dir_ + "c.bin"), 0) << out_ << err_;
  EXPECT_EQ(Read(dir_ + "c.bin").size(), 0x3000u + 4096);
  EXPECT_TRUE(Out("[COM101] 003FF0: FF FF"));

  ASSERT_EQ(Cli("read option --sim 1"), 0) << out_ << err_;
  EXPECT_TRUE(Out("程序代码CRC16:\t0x"));
}

}  // namespace
